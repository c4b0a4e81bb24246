#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "app/CVexaloDlg.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/ToolTips.h"
#include "platform/CPanelDialog.h"

namespace vexalo {
namespace {

// A control the user sets or presses. Scroll bars belong to the view they scroll; a read-only
// text view (the QuickStart text) only shows text.
bool IsInteractive(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget) != nullptr) {
        return false;
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const CNumSpinCtrl*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr;
}

// The tooltip the user sees over the widget: its own, else that of the nearest widget around
// it inside root (the parts of a spin control or a combo box show the control's).
QString ShownToolTip(const QWidget* widget, const QWidget* root) {
    for (const QWidget* at = widget; at != nullptr && at != root; at = at->parentWidget()) {
        const QString tip = ToolTipPlainText(at);
        if (!tip.isEmpty()) {
            return tip;
        }
    }
    return {};
}

// Describes a control for a failure message: its identifier and class, or its nearest
// identified parent.
std::string Describe(const QWidget* widget) {
    std::string description = widget->metaObject()->className();
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (!at->objectName().isEmpty()) {
            return description + " " + at->objectName().toStdString();
        }
    }
    return description;
}

struct ToolTipCase {
    const char* name;
    int tabId;  // 0: the main window's own controls
    // Exact texts of some controls by identifier. A tab still being built may not have the
    // control yet; it is checked once it exists.
    std::vector<std::pair<int, const char*>> texts;
    bool controlsMayBeMissing = false;
};

std::ostream& operator<<(std::ostream& out, const ToolTipCase& c) {
    return out << c.name;
}

class ControlToolTipsTest : public ::testing::TestWithParam<ToolTipCase>,
                            public test::MainWindowFixture {};

TEST_P(ControlToolTipsTest, EveryVisibleControlHasATooltip) {
    const ToolTipCase& c = GetParam();
    CVexaloDlg& dlg = Start();
    QWidget* root = &dlg;
    if (c.tabId != 0) {
        dlg.SendCommand(c.tabId);
        test::RunPostedEvents();
        root = dlg.PanelForTab(c.tabId);
        ASSERT_TRUE(root->isVisible());
    }

    int checked = 0;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        // The main window's own controls: the panels are checked as their tabs.
        if (c.tabId == 0 && dlg.PanelArea()->isAncestorOf(widget)) {
            continue;
        }
        if (!IsInteractive(widget) || !widget->isVisibleTo(root)) {
            continue;
        }
        ++checked;
        EXPECT_FALSE(ShownToolTip(widget, root).isEmpty()) << Describe(widget);
    }
    if (!c.controlsMayBeMissing) {
        EXPECT_GT(checked, 0);
    }

    for (const auto& [id, text] : c.texts) {
        // (A panel has the identifier of its tab button: the control is the one that is no
        // panel.)
        const QWidget* control = nullptr;
        for (const QWidget* found : root->findChildren<QWidget*>(QString::number(id))) {
            if (qobject_cast<const CPanelDialog*>(found) == nullptr) {
                control = found;
                break;
            }
        }
        if (control == nullptr && c.controlsMayBeMissing) {
            continue;
        }
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(ToolTipPlainText(control), text) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ControlToolTipsTest,
    ::testing::Values(
        ToolTipCase{"MainWindow",
                    0,
                    {{1004, "Help for Vexalo Analysis Software"},
                     {1013, "Show or hide the QuickStart tips"},
                     {1044, "Information about Vexalo Analysis Software"},
                     {2, "Exit the Vexalo Analysis Software"},
                     {1003, "Focus analysis results"},
                     {1042, "Image of the diffraction pattern and analysis zones"},
                     {1051, "Image Capture"},
                     {1054, "Configuration"}}},
        ToolTipCase{"Capture",
                    ids::kTabCapture,
                    {{1005, "Help for the Capture tab"},
                     {1092, "Choose the analysis for the high-precision Vexalo Mask"},
                     {1058, "Minimum time to wait between images"},
                     {1061, "Minimum time to wait between images"}}},
        ToolTipCase{
            "Analysis",
            ids::kTabAnalysis,
            {{1016, "Rotation angle (degrees) of the mask relative to the top of the camera"},
             {1021, "Rotation angle (degrees) of the mask relative to the top of the camera"},
             {1014, "Reverse the direction of the focus 'In' and 'Out' adjustments"},
             {1030, "Help for the Analysis tab"}}},
        ToolTipCase{"View",
                    ids::kTabView,
                    {{1045, "Help for the View tab"}, {1034, "Zoom in the image view"}}},
        ToolTipCase{"Select", ids::kTabSelect, {{1103, "Help for the Star Selection tab"}}},
        ToolTipCase{"Focuser",
                    ids::kTabFocuser,
                    {{1067, "Help for the Focuser tab"}},
                    /*controlsMayBeMissing=*/true},
        ToolTipCase{"Parfocal",
                    ids::kTabParfocal,
                    {{1085, "Help for the Parfocal tab"}},
                    /*controlsMayBeMissing=*/true},
        ToolTipCase{"Configuration",
                    ids::kTabConfig,
                    {{1035, "Select from the list of saved configurations to activate it"},
                     {1038, "Save the current configuration under the name selected above"},
                     {1041, "Help for the Configure tab"}}}),
    [](const ::testing::TestParamInfo<ToolTipCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vexalo
