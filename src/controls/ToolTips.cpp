/*
 * Builds tooltips limited in width and reads them back: SetToolTip stores what WrappedToolTip
 * returns, and ToolTipPlainText undoes the table and the escaping.
 */
#include "controls/ToolTips.h"

#include <QFontMetrics>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWidget>

namespace vexalo {

QString WrappedToolTip(const QString& text, int maxWidth) {
    const QFontMetrics metrics(QToolTip::font());
    // A text exactly maxWidth wide still stays plain.
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= maxWidth) {
        return text;
    }
    // A table of fixed width makes the tooltip label wrap the text at that width.
    return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>")
        .arg(maxWidth)
        .arg(text.toHtmlEscaped());
}

void SetToolTip(QWidget* widget, const QString& text, int maxWidth) {
    if (widget != nullptr) {
        widget->setToolTip(WrappedToolTip(text, maxWidth));
    }
}

QString ToolTipPlainText(const QWidget* widget) {
    if (widget == nullptr) {
        return {};
    }
    const QString tip = widget->toolTip();
    // WrappedToolTip leaves a short text unescaped, so a tip that doesn't look like rich text is
    // returned without parsing.
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    return QTextDocumentFragment::fromHtml(tip).toPlainText().trimmed();
}

}  // namespace vexalo
