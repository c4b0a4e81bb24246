#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "controls/PanelKeyFilter.h"

namespace vexalo {
namespace {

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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        first->setFocus();
    }

    QWidget panel;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
};

TEST_F(PanelKeyFilterTest, EnterMovesToTheNextControl) {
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
    auto* late = new QPushButton("Late", &panel);
    panel.layout()->addWidget(late);
    late->show();
    late->setFocus();
    QSignalSpy clicks(late, &QPushButton::clicked);
    QTest::keyClick(late, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(late->hasFocus());
}

TEST_F(PanelKeyFilterTest, AWindowOfItsOwnKeepsItsKeys) {
    // Like the open list of a combo box: a child object that is a window of its own.
    auto* popup = new QLineEdit(&panel);
    popup->setWindowFlag(Qt::Window);
    QSignalSpy returns(popup, &QLineEdit::returnPressed);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(returns.count(), 1);
}

}  // namespace
}  // namespace vexalo
