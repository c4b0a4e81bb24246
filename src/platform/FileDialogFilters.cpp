/*
 * Translates between the program's type filters and Qt's filter strings, with the text itself as
 * the key for finding an index again.
 */
#include "platform/FileDialogFilters.h"

#include <QRegularExpression>

namespace vexalo {

namespace {

QString DescriptionStem(const QString& description) {
    QString stem = description.trimmed();
    if (stem.endsWith(QLatin1Char(')'))) {
        // The last opening parenthesis counts, so "Images (raw) (*.fts)" keeps "Images (raw)".
        const qsizetype open = stem.lastIndexOf(QLatin1Char('('));
        if (open >= 0) {
            stem = stem.left(open).trimmed();
        }
    }
    return stem;
}

QString PatternList(const QString& patterns) {
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    return patterns.split(separators, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

}  // namespace

QStringList FileDialogNameFilters(const std::vector<FileTypeFilter>& filters) {
    QStringList nameFilters;
    for (const FileTypeFilter& filter : filters) {
        const QString stem = DescriptionStem(QString::fromStdString(filter.description));
        const QString patterns = PatternList(QString::fromStdString(filter.patterns));
        // Both values go into one arg call, so a "%2" inside a description is not replaced by the
        // patterns.
        nameFilters << (stem.isEmpty() ? QStringLiteral("(%1)").arg(patterns)
                                       : QStringLiteral("%1 (%2)").arg(stem, patterns));
    }
    return nameFilters;
}

int FileDialogFilterIndex(const QStringList& nameFilters, const QString& selected, int fallback) {
    // Two entries with identical text cannot be told apart; the first one's index is returned.
    const qsizetype index = nameFilters.indexOf(selected);
    return index >= 0 ? static_cast<int>(index) + 1 : fallback;
}

}  // namespace vexalo
