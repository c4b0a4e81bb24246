#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QToolTip>

#include "controls/ToolTips.h"

namespace vexalo {
namespace {

TEST(ToolTipsTest, AShortTextStaysPlain) {
    QLabel widget;
    SetToolTip(&widget, "Zoom in");
    EXPECT_EQ(widget.toolTip(), "Zoom in");
    EXPECT_EQ(ToolTipPlainText(&widget), "Zoom in");
}

TEST(ToolTipsTest, ALongTextWrapsAtTheMaximumWidth) {
    const QString text =
        "Show the image as a negative which can help to see fainter parts of the diffraction "
        "patterns & <spikes>";
    QLabel widget;
    SetToolTip(&widget, text);
    EXPECT_TRUE(Qt::mightBeRichText(widget.toolTip()));
    EXPECT_EQ(ToolTipPlainText(&widget), text);

    // Laid out the way the tooltip label lays out rich text: no wider than the maximum (plus
    // the document's margins), several lines high.
    QLabel tip;
    tip.setFont(QToolTip::font());
    tip.setWordWrap(true);
    tip.setText(widget.toolTip());
    EXPECT_LE(tip.sizeHint().width(), kToolTipMaxWidth + 20);
    EXPECT_GT(tip.sizeHint().height(), 3 * QFontMetrics(QToolTip::font()).height());
}

}  // namespace
}  // namespace vexalo
