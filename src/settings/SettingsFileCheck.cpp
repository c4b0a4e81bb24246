#include "settings/SettingsFileCheck.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>

#include "settings/CSettingsStore.h"

namespace vexalo {

namespace {

struct Section {
    QByteArray header;  // "[name]" as in the file; empty for the part before the first header
    std::vector<QByteArray> lines;
    bool readable = true;
};

QByteArray WithoutLineEnd(const QByteArray& line) {
    return line.endsWith('\r') ? line.left(line.size() - 1) : line;
}

bool IsValidText(const QByteArray& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t') {  // (QSettings itself writes DEL as it is)
            return false;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(text);
    return !decoder.hasError();
}

bool IsBlank(const QByteArray& line) {
    return WithoutLineEnd(line).trimmed().isEmpty();
}

// "[name]": the only kind of line that opens a section.
bool IsSectionHeader(const QByteArray& line) {
    const QByteArray text = WithoutLineEnd(line).trimmed();
    if (text.size() < 3 || !text.startsWith('[') || !text.endsWith(']')) {
        return false;
    }
    const QByteArray inner = text.mid(1, text.size() - 2);
    return !inner.contains('[') && !inner.contains(']') && IsValidText(inner);
}

// A blank line, a comment, or "key=value" that ends on its own line. Counts the key lines.
bool IsSoundLine(const QByteArray& line, int& keyLines) {
    const QByteArray text = WithoutLineEnd(line);
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';')) {
        return true;
    }
    if (!IsValidText(text) || trimmed.startsWith('[')) {
        return false;
    }
    // An odd run of backslashes at the end continues the line; an even one is escaped
    // backslashes.
    qsizetype backslashes = 0;
    while (backslashes < trimmed.size() && trimmed[trimmed.size() - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    if (backslashes % 2 != 0) {
        return false;
    }
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0 || text.left(equals).trimmed().isEmpty()) {
        return false;
    }
    int quotes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            ++quotes;
        }
    }
    if (quotes % 2 != 0) {
        return false;
    }
    ++keyLines;
    return true;
}

QByteArray SectionText(const Section& section) {
    std::vector<QByteArray> lines = section.lines;
    while (!lines.empty() && IsBlank(lines.back())) {
        lines.pop_back();
    }
    QByteArray text;
    if (!section.header.isEmpty()) {
        text = section.header;
    }
    for (const QByteArray& line : lines) {
        if (!text.isEmpty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

// Reads a text with QSettings from a scratch file; false on a format error.
bool ReadBack(const QString& path, const QByteArray& text, QStringList& keys,
              QStringList* groups = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        return false;
    }
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    keys = settings.allKeys();
    if (groups != nullptr) {
        *groups = settings.childGroups();
    }
    return settings.status() == QSettings::NoError;
}

std::string SectionName(const Section& section, const QString& path) {
    if (section.header.isEmpty()) {
        return "General";
    }
    QStringList keys;
    QStringList groups;
    ReadBack(path, section.header + "\nk=1\n", keys, &groups);
    if (groups.isEmpty()) {
        return WithoutLineEnd(section.header).toStdString();
    }
    return CSettingsStore::UnescapeName(groups.front());
}

}  // namespace

SettingsFileCheck CheckSettingsFile(const QByteArray& content, const QString& scratchFolder) {
    SettingsFileCheck result;
    if (content.isEmpty()) {
        return result;
    }
    const QDir scratch(scratchFolder);

    // Split at the section headers; a line that only looks like one belongs to the section it
    // stands in.
    std::vector<Section> sections(1);
    for (const QByteArray& line : content.split('\n')) {
        if (IsSectionHeader(line)) {
            sections.push_back(Section{WithoutLineEnd(line), {}, true});
        } else {
            sections.back().lines.push_back(line);
        }
    }
    if (sections.back().lines.size() > 0 && sections.back().lines.back().isEmpty()) {
        sections.back().lines.pop_back();  // the file's last line end
    }

    QSet<QString> sectionKeys;
    int number = 0;
    for (Section& section : sections) {
        const QString path = scratch.filePath(QStringLiteral("section%1.ini").arg(number++));
        int keyLines = 0;
        bool sound = true;
        for (const QByteArray& line : section.lines) {
            sound = IsSoundLine(line, keyLines) && sound;
        }
        if (section.header.isEmpty() && sound && keyLines == 0) {
            continue;  // nothing but blank lines and comments before the first section
        }
        QStringList keys;
        const bool parsed = ReadBack(path, SectionText(section) + '\n', keys);
        for (const QString& key : keys) {
            sectionKeys.insert(key);
        }
        section.readable = sound && parsed && keys.size() == keyLines;
        if (!section.readable) {
            result.damaged = true;
            result.unreadableSections.push_back(SectionName(section, path));
        }
    }

    // The whole file as QSettings reads it must hold exactly the keys of its sections.
    QStringList wholeKeys;
    const bool wholeParsed =
        ReadBack(scratch.filePath(QStringLiteral("whole.ini")), content, wholeKeys);
    const QSet<QString> whole(wholeKeys.begin(), wholeKeys.end());
    if (!wholeParsed || whole != sectionKeys) {
        result.damaged = true;
    }

    if (result.damaged) {
        for (const Section& section : sections) {
            const QByteArray text = SectionText(section);
            if (!section.readable || text.trimmed().isEmpty()) {
                continue;
            }
            if (!result.readableContent.isEmpty()) {
                result.readableContent += "\n\n";
            }
            result.readableContent += text;
        }
        if (!result.readableContent.isEmpty()) {
            result.readableContent += '\n';
        }
    }
    return result;
}

}  // namespace vexalo
