#pragma once

#include <QString>

class QWidget;

namespace vexalo {

// The panels' tooltips are at most this many pixels wide; a longer text wraps.
inline constexpr int kToolTipMaxWidth = 150;

// The tooltip text for a text that wraps at maxWidth pixels in the tooltip font: the plain text
// when it fits on one line, else rich text of that width.
QString WrappedToolTip(const QString& text, int maxWidth = kToolTipMaxWidth);

// Sets the wrapped tooltip on a widget.
void SetToolTip(QWidget* widget, const QString& text, int maxWidth = kToolTipMaxWidth);

// The plain text of a tooltip set by SetToolTip.
QString ToolTipPlainText(const QWidget* widget);

}  // namespace vexalo
