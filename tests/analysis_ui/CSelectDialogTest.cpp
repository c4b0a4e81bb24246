#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "analysis/ui/CSelectDialog.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "platform/IMessageTarget.h"

namespace vexalo {
namespace {

// Stands for the main window: records the messages the panel sends.
class RecordingWindow : public QWidget, public IMessageTarget {
public:
    LResult SendMessage(UserMessage message, WParam wParam, LParam lParam) override {
        sent.push_back(message);
        wParams.push_back(wParam);
        // The parameter carries a pointer to text as an integer. The text is copied during the
        // call, so it can be read after the sender's buffer is gone. Zero still adds an empty
        // entry, which keeps the three vectors the same length.
        topics.push_back(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
        return 1;
    }
    void PostMessage(UserMessage message, WParam /*wParam*/, LParam /*lParam*/) override {
        posted.push_back(message);
    }
    void SendCommand(int /*controlId*/) override {}
    void PostCommand(int /*controlId*/) override {}

    std::vector<int> sent;
    std::vector<WParam> wParams;
    std::vector<std::string> topics;
    std::vector<int> posted;
};

class SelectDialogTest : public ::testing::Test {
protected:
    // An ASSERT cannot be used in a constructor, hence EXPECT. The window is declared before the
    // panel, so it is already built when its address is passed on.
    SelectDialogTest() : panel(new CSelectDialog(&window)) { EXPECT_TRUE(panel->Create(&window)); }

    RecordingWindow window;
    CSelectDialog* panel;  // owned by the window
};

TEST_F(SelectDialogTest, TheExplanationIsTheStarSelectionTextLineForLine) {
    auto* group = panel->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Star Selection");
    auto* text = panel->findChild<QLabel*>(QStringLiteral("1102"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(),
              "The star selection tab is an advanced feature.  If you are performing typical "
              "focus and collimation analysis, then you will not use this tab.\n\nIf you are "
              "performing advanced focus or collimation analysis and want to use a different "
              "star, then click on the desired star in the image to the right.\n\nClick the Help "
              "button for additional information.");
    EXPECT_TRUE(text->wordWrap());
}

TEST_F(SelectDialogTest, HelpIsAnImageButtonThatOpensTheSelectionTopic) {
    auto* help = panel->findChild<CVXMFCButton*>(QStringLiteral("1103"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->GetKind(), CVXMFCButton::Kind::PushButton);
    EXPECT_EQ(help->GetFlatStyle(), CVXMFCButton::FlatStyle::SemiFlat);
    EXPECT_TRUE(help->text().isEmpty());
    EXPECT_EQ(help->GetImageTextGap(), 0);
    EXPECT_EQ(ToolTipPlainText(help), "Help for the Star Selection tab");
    QTest::mouseClick(help, Qt::LeftButton);
    // Fatal on a mismatch, because the next two lines read element 0.
    ASSERT_EQ(window.sent, std::vector<int>{UM_SHOW_HELP});
    EXPECT_EQ(window.wParams[0], 1u);
    EXPECT_EQ(window.topics[0], "selection.html");
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(SelectDialogTest, EscapeClosesNothing) {
    window.show();
    panel->show();
    window.activateWindow();
    // Qt gives keyboard focus only inside the active window, so the key press has to wait for the
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* help = panel->findChild<CVXMFCButton*>(QStringLiteral("1103"));
    help->setFocus();
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : help,
                    Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(window.sent.empty());
}

}  // namespace
}  // namespace vexalo
