#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QWidget>

#include "controls/CVXMFCButton.h"

namespace vexalo::test {

// A panel under test, made the way the main window makes it: the panel object as a child of
// `window` (a recording stand-in for the main window), and its controls once Open() has run,
// as the first showing of its tab does. Controls are found by their identifiers.
template <class Panel, class Window>
class PanelFixture {
protected:
    // The panel object with its members as the main window holds them before the tab is shown.
    Panel& Construct() {
        panel = new Panel(&window);
        if constexpr (requires { window.panel = panel; }) {
            window.panel = panel;
        }
        return *panel;
    }
    // Constructed and its window made.
    Panel& Open() {
        if (panel == nullptr) {
            Construct();
        }
        EXPECT_TRUE(panel->Create(&window));
        return *panel;
    }

    template <class T = QWidget>
    T* Find(int id) const {
        return panel->template findChild<T*>(QString::number(id));
    }
    CVXMFCButton* Button(int id) const { return Find<CVXMFCButton>(id); }
    bool Checked(int id) const { return Button(id)->GetCheck() == CVXMFCButton::kChecked; }
    void Click(int id) const {
        CVXMFCButton* button = Button(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A tick of the main window's 250 ms timer, forwarded to the shown panel.
    void Tick() const { panel->OnTimer(0); }

    Window window;
    Panel* panel = nullptr;  // owned by the window
};

}  // namespace vexalo::test
