/*
 * Sends key presses to controls inside shown windows that carry a CPanelKeyFilter, then checks two
 * things: whether the control got the key, and which control has the focus afterwards. The
 * fixtures build a window with two edits, install the filter, wait for the window to become active
 * and focus the first edit. That order matters because a widget reports the focus only while its
 * window is active. Single cases run on the plain fixture, the rule of each mode is checked from a
 * table, and a last test nests two filters and installs them in both orders.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <ostream>
#include <vector>

#include "controls/PanelKeyFilter.h"

namespace vexalo {
namespace {

// Install is called without a mode here, so these tests also pin down the default: Return has to
// move the focus as it does with Mode::Panel in the table further down.
class PanelKeyFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&panel);
        first = new QLineEdit(&panel);
        second = new QLineEdit(&panel);
        layout->addWidget(first);
        layout->addWidget(second);
        CPanelKeyFilter::Install(&panel);
        panel.show();
        panel.activateWindow();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // window that never became active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        first->setFocus();
    }

    // Held by value, and the parent of both edits, so the fixture's end deletes them; the raw
    // pointers below own nothing.
    QWidget panel;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
};

TEST_F(PanelKeyFilterTest, EnterMovesToTheNextControl) {
    // QLineEdit emits returnPressed from its own key handling. A count of 0 therefore shows that
    // the key was stopped before the edit, which the focus change alone would not prove.
    QSignalSpy returns(first, &QLineEdit::returnPressed);
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(returns.count(), 0);
}

TEST_F(PanelKeyFilterTest, EscapeIsSwallowed) {
    first->setText("typed");
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(first->text(), "typed");
}

TEST_F(PanelKeyFilterTest, ControlsAddedLaterAreFilteredToo) {
    // The button is created after Install, so a filter that looked at the children only once, when
    // it was installed, would fail here.
    auto* late = new QPushButton("Late", &panel);
    panel.layout()->addWidget(late);
    // A child added to a parent that is already visible stays hidden until it is shown, and a
    // hidden widget cannot take the focus.
    late->show();
    late->setFocus();
    QSignalSpy clicks(late, &QPushButton::clicked);
    QTest::keyClick(late, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 0);
    // The button is the last control in the tab order, so the test asks only that the focus leaves
    // it and not where it goes.
    EXPECT_FALSE(late->hasFocus());
}

TEST_F(PanelKeyFilterTest, AWindowOfItsOwnKeepsItsKeys) {
    // Like the open list of a combo box: a child object that is a window of its own.
    auto* popup = new QLineEdit(&panel);
    // The flag turns the edit into a top-level window while the panel stays its QObject parent. A
    // filter that went by the object tree alone would take its Return.
    popup->setWindowFlag(Qt::Window);
    QSignalSpy returns(popup, &QLineEdit::returnPressed);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(returns.count(), 1);
}

// An edit that records the keys that reach it.
class RecordingEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::vector<int> keys;

protected:
    // Recording comes before the base class handles the event, so a key counts as arrived whatever
    // QLineEdit does with it. Only presses are noted, so a click adds one entry and not two.
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

// One row of the mode table. With both flags false the key is swallowed: the control does not see
// it and the focus stays.
struct KeyCase {
    const char* name;
    CPanelKeyFilter::Mode mode;
    Qt::Key key;
    bool reachesTheControl;
    bool movesTheFocus;
};

// gtest finds this operator through the namespace of KeyCase and prints the name in failure
// messages instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << c.name;
}

class KeyFilterModeTest : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        first = new RecordingEdit(&window);
        second = new RecordingEdit(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        filter = CPanelKeyFilter::Install(&window, GetParam().mode);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        first->setFocus();
    }

    QWidget window;
    RecordingEdit* first = nullptr;
    RecordingEdit* second = nullptr;
    CPanelKeyFilter* filter = nullptr;
};

TEST_P(KeyFilterModeTest, ConsumesOrMovesOnAsItsModeSays) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(filter->FilterMode(), c.mode);
    // (QTest::keyClick has no text for the Cancel key; the text is given here.)
    QTest::sendKeyEvent(QTest::Click, first, c.key,
                        c.key == Qt::Key_A ? QStringLiteral("a") : QString(), Qt::NoModifier);
    // Where the key should arrive, the list must hold exactly that one key, so a second delivery
    // would fail too.
    EXPECT_EQ(first->keys == std::vector<int>{c.key}, c.reachesTheControl);
    EXPECT_EQ(second->hasFocus(), c.movesTheFocus);
    EXPECT_EQ(first->hasFocus(), !c.movesTheFocus);
    EXPECT_TRUE(window.isVisible());
}

using Mode = CPanelKeyFilter::Mode;
// The modes differ only for Return and Enter: Panel moves the focus, MainWindow swallows the key.
// Each name becomes part of a test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFilterModeTest,
    ::testing::Values(KeyCase{"PanelEscape", Mode::Panel, Qt::Key_Escape, false, false},
                      KeyCase{"PanelCancel", Mode::Panel, Qt::Key_Cancel, false, false},
                      KeyCase{"PanelReturn", Mode::Panel, Qt::Key_Return, false, true},
                      KeyCase{"PanelEnter", Mode::Panel, Qt::Key_Enter, false, true},
                      KeyCase{"PanelLetter", Mode::Panel, Qt::Key_A, true, false},
                      KeyCase{"MainEscape", Mode::MainWindow, Qt::Key_Escape, false, false},
                      KeyCase{"MainCancel", Mode::MainWindow, Qt::Key_Cancel, false, false},
                      KeyCase{"MainReturn", Mode::MainWindow, Qt::Key_Return, false, false},
                      KeyCase{"MainEnter", Mode::MainWindow, Qt::Key_Enter, false, false},
                      KeyCase{"MainLetter", Mode::MainWindow, Qt::Key_A, true, false}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// A panel inside the main window: whichever filter was installed first, the panel's controls
// follow the panel's rule and the main window's own controls the main window's.
class NestedKeyFilterTest : public ::testing::TestWithParam<bool> {};

TEST_P(NestedKeyFilterTest, TheInnermostFilterDecides) {
    const bool panelFirst = GetParam();
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* own = new RecordingEdit(&main);
    auto* panel = new QWidget(&main);
    layout->addWidget(own);
    layout->addWidget(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    auto* first = new RecordingEdit(panel);
    auto* second = new RecordingEdit(panel);
    panelLayout->addWidget(first);
    panelLayout->addWidget(second);
    // Both orders end with the same two filters, so a result that depended on which one sees the
    // event first would fail in one of the two runs.
    if (panelFirst) {
        CPanelKeyFilter::Install(panel, CPanelKeyFilter::Mode::Panel);
        CPanelKeyFilter::Install(&main, CPanelKeyFilter::Mode::MainWindow);
    } else {
        CPanelKeyFilter::Install(&main, CPanelKeyFilter::Mode::MainWindow);
        CPanelKeyFilter::Install(panel, CPanelKeyFilter::Mode::Panel);
    }
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    // If the main window's rule won here, Return would be swallowed and the focus would stay on
    // the first edit.
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_TRUE(first->keys.empty());

    // The reverse check: the panel's rule must not leak out to a control that belongs to the main
    // window alone.
    own->setFocus();
    QTest::keyClick(own, Qt::Key_Return);
    EXPECT_TRUE(own->hasFocus());
    EXPECT_TRUE(own->keys.empty());
}

INSTANTIATE_TEST_SUITE_P(InstallOrders, NestedKeyFilterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "PanelFirst" : "MainWindowFirst");
                         });

}  // namespace
}  // namespace vexalo
