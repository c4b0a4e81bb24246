// The help of the main window: every help button opens the help window at its topic, from the
// help folder the build copies beside the program; without help nothing happens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <optional>
#include <ostream>
#include <string>

#include "AppTestSupport.h"
#include "HelpFolderOverride.h"
#include "app/CVexaloDlg.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "display/CHelpWindow.h"
#include "display/HelpLocation.h"
#include "platform/CPanelDialog.h"
#include "settings/VexaloSettings.h"

namespace vexalo {
namespace {

using test::MainWindowFixture;
using test::RunPostedEvents;

using test::HelpFolderOverride;

// The help window among the top-level windows, or null.
CHelpWindow* FindHelpWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* help = qobject_cast<CHelpWindow*>(widget)) {
            return help;
        }
    }
    return nullptr;
}

class HelpTest : public ::testing::Test, public MainWindowFixture {
protected:
    // The QuickStart tips off: their boxes are not what these tests look for.
    HelpTest() { store->WriteInt(kDefaultConfigurationName, "StepsAtStartup", 0); }

    // The help copied into the build tree beside the program.
    HelpFolderOverride m_help{QStringLiteral(VEXALO_BUILD_HELP_DIR)};

    // Clicks a help button: the main window's own (tab 0) or that of a tab's panel, after the
    // tab was chosen.
    CVXMFCButton* ClickHelp(CVexaloDlg& dlg, int tab, int buttonId) {
        QWidget* owner = &dlg;
        if (tab != 0) {
            dlg.TabButton(tab)->click();
            owner = dlg.PanelForTab(tab);
        }
        auto* button = owner->findChild<CVXMFCButton*>(QString::number(buttonId));
        if (button != nullptr) {
            QTest::mouseClick(button, Qt::LeftButton);
            RunPostedEvents();
        }
        return button;
    }
};

struct HelpButtonCase {
    int tab;  // 0: the main window's own button
    int buttonId;
    const char* topic;
};

std::ostream& operator<<(std::ostream& out, const HelpButtonCase& c) {
    return out << c.buttonId << " " << c.topic;
}

class HelpButtonTest : public HelpTest, public ::testing::WithParamInterface<HelpButtonCase> {};

TEST_P(HelpButtonTest, OpensTheHelpWindowAtItsTopic) {
    const HelpButtonCase& c = GetParam();
    CVexaloDlg& dlg = Start();
    const QString topicFile = QDir(QStringLiteral(VEXALO_BUILD_HELP_DIR)).filePath(c.topic);
    ASSERT_TRUE(QFileInfo(topicFile).isFile()) << topicFile.toStdString();

    ASSERT_NE(ClickHelp(dlg, c.tab, c.buttonId), nullptr);

    EXPECT_EQ(Count(UM_SHOW_HELP), 1);
    CHelpWindow* help = FindHelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    // A window of its own, not a child of the main window.
    EXPECT_TRUE(help->isWindow());
    EXPECT_EQ(help->parentWidget(), nullptr);
    EXPECT_EQ(QFileInfo(help->Source().toLocalFile()).canonicalFilePath(),
              QFileInfo(topicFile).canonicalFilePath());
    EXPECT_FALSE(help->Browser()->toPlainText().isEmpty());
    EXPECT_TRUE(presenter.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryHelpButton, HelpButtonTest,
                         ::testing::Values(HelpButtonCase{0, ids::kHelp, "default.html"},
                                           HelpButtonCase{ids::kTabCapture, 1005, "capture.html"},
                                           HelpButtonCase{ids::kTabAnalysis, 1030, "analysis.html"},
                                           HelpButtonCase{ids::kTabView, 1045, "view.html"},
                                           HelpButtonCase{ids::kTabSelect, 1103, "selection.html"},
                                           HelpButtonCase{ids::kTabFocuser, 1067, "autofocus.html"},
                                           HelpButtonCase{ids::kTabParfocal, 1085, "parfocal.html"},
                                           HelpButtonCase{ids::kTabConfig, 1041,
                                                          "configuration.html"}),
                         [](const ::testing::TestParamInfo<HelpButtonCase>& p) {
                             return "Button" + std::to_string(p.param.buttonId);
                         });

// The "?" buttons of the Focuser and Parfocal tabs look like those of the other panels: the
// help image alone, at their place, with their tooltip.
TEST_F(HelpTest, TheFocuserAndParfocalHelpButtonsAreImageButtonsWithTooltips) {
    struct Expected {
        int tab;
        int id;
        QRect dialogRect;
        QString tip;
    };
    const Expected buttons[] = {
        {ids::kTabFocuser, 1067, QRect(156, 168, 20, 16),
         QStringLiteral("Help for the Focuser tab")},
        {ids::kTabParfocal, 1085, QRect(156, 152, 20, 16),
         QStringLiteral("Help for the Parfocal tab")},
    };
    CVexaloDlg& dlg = Start();
    // The Analysis tab's help button is the model: the same image at the same size.
    dlg.TabButton(ids::kTabAnalysis)->click();
    auto* model = dlg.PanelForTab(ids::kTabAnalysis)->findChild<CVXMFCButton*>("1030");
    ASSERT_NE(model, nullptr);
    const QImage modelImage = model->grab().toImage();
    for (const Expected& e : buttons) {
        dlg.TabButton(e.tab)->click();
        CPanelDialog* panel = dlg.PanelForTab(e.tab);
        auto* button = panel->findChild<CVXMFCButton*>(QString::number(e.id));
        ASSERT_NE(button, nullptr) << e.id;
        EXPECT_EQ(button->GetKind(), CVXMFCButton::Kind::PushButton) << e.id;
        EXPECT_EQ(button->GetFlatStyle(), CVXMFCButton::FlatStyle::SemiFlat) << e.id;
        EXPECT_TRUE(button->text().isEmpty()) << e.id;
        EXPECT_EQ(button->GetImageTextGap(), 0) << e.id;
        EXPECT_EQ(ToolTipPlainText(button), e.tip) << e.id;
        EXPECT_EQ(button->geometry(),
                  panel->MapDialogRect(e.dialogRect.x(), e.dialogRect.y(), e.dialogRect.width(),
                                       e.dialogRect.height()))
            << e.id;
        ASSERT_EQ(button->size(), model->size()) << e.id;
        EXPECT_EQ(button->grab().toImage(), modelImage) << e.id;
    }
}

TEST_F(HelpTest, ASecondRequestRaisesTheSameWindowAtTheNewTopic) {
    CVexaloDlg& dlg = Start();
    EXPECT_EQ(dlg.SendMessage(UM_SHOW_HELP, 1, reinterpret_cast<LParam>("view.html")), 1);
    CHelpWindow* first = FindHelpWindow();
    ASSERT_NE(first, nullptr);
    first->close();
    EXPECT_FALSE(first->isVisible());

    EXPECT_EQ(dlg.SendMessage(UM_SHOW_HELP, 0, reinterpret_cast<LParam>("parfocal.html")), 1);
    EXPECT_EQ(FindHelpWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(QFileInfo(first->Source().toLocalFile()).fileName(), "parfocal.html");

    // The window goes with the main window.
    window.reset();
    EXPECT_EQ(FindHelpWindow(), nullptr);
}

struct NoHelpCase {
    const char* name;
    bool emptyFolder;  // the help folder holds nothing
    WParam command;
    const char* topic;  // null: no topic
};

std::ostream& operator<<(std::ostream& out, const NoHelpCase& c) {
    return out << c.name;
}

class NoHelpTest : public HelpTest, public ::testing::WithParamInterface<NoHelpCase> {};

TEST_P(NoHelpTest, NothingOpensAndNothingIsSaid) {
    const NoHelpCase& c = GetParam();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    std::optional<HelpFolderOverride> missing;
    if (c.emptyFolder) {
        missing.emplace(empty.path());
    }
    CVexaloDlg& dlg = Start();

    EXPECT_EQ(dlg.SendMessage(UM_SHOW_HELP, c.command, reinterpret_cast<LParam>(c.topic)), 1);
    // The buttons too, when the folder is missing.
    if (c.emptyFolder) {
        ClickHelp(dlg, 0, ids::kHelp);
        ClickHelp(dlg, ids::kTabView, 1045);
    }
    RunPostedEvents();

    CHelpWindow* help = FindHelpWindow();
    EXPECT_TRUE(help == nullptr || !help->isVisible());
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_TRUE(dlg.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoHelpTest,
    ::testing::Values(NoHelpCase{"EmptyHelpFolder", true, 1, "default.html"},
                      NoHelpCase{"UnknownTopic", false, 1, "nothing.html"},
                      NoHelpCase{"TopicOutsideTheFolder", false, 1, "../cmake_install.cmake"},
                      NoHelpCase{"NoTopic", false, 1, nullptr},
                      NoHelpCase{"AnotherCommand", false, 2, "default.html"}),
    [](const ::testing::TestParamInfo<NoHelpCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vexalo
