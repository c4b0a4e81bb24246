/*
 * Tests the dialog in which a focuser is chosen, with search functions supplied by the test in
 * place of network access. Clicking a search button starts the search away from the calling
 * thread; the dialog then adds what was found to its list and emits searchEnded. Tests therefore
 * wait for that end before they look at the list, the status line or the recorded hosts. The last
 * test closes the dialog while a search is still running.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "focuser/CFocuserChooserDialog.h"

namespace vexalo {
namespace {

using Dialog = CFocuserChooserDialog;

// Searches that answer at once, and record where they were asked to look.
struct FakeSearches {
    std::vector<std::string> asked;
    bool indiFails = false;

    // The INDI function keeps a pointer to this object, so the fake must outlive the dialog that
    // uses it; the tests declare it first.
    FocuserSearches Make() {
        FocuserSearches searches;
        searches.indi = [this](const std::string& host, int port) {
            asked.push_back(host + ":" + std::to_string(port));
            if (indiFails) {
                // An exception is how a search reports failure, and its text is what the dialog
                // has to show.
                throw std::runtime_error("connection refused");
            }
            return std::vector<FoundFocuser>{
                {"indi://" + host + ":" + std::to_string(port) + "/Focuser Simulator",
                 "Focuser Simulator"}};
        };
        searches.alpaca = [] {
            return std::vector<FoundFocuser>{
                {"alpaca://192.168.1.20:11111/focuser/0", "Observatory focuser"}};
        };
        return searches;
    }
};

// The state is read first because wait() counts only signals that arrive while it waits; for a
// search that is already over it would run into its 10 second limit. Waiting also runs the event
// loop, which lets the dialog take in the result.
bool WaitForSearch(Dialog& dialog) {
    QSignalSpy ended(&dialog, &Dialog::searchEnded);
    return !dialog.Searching() || ended.wait(10000);
}

TEST(FocuserChooser, OpensWithTheCurrentIdentifierPreselected) {
    FakeSearches fake;
    Dialog dialog("indi://observatory:7624/Moonlite", fake.Make());
    EXPECT_EQ(dialog.Identifier(), "indi://observatory:7624/Moonlite");
    // The search boxes start with their defaults and do not take the host "observatory" from the
    // current identifier.
    EXPECT_EQ(dialog.HostBox()->text(), "localhost");
    EXPECT_EQ(dialog.PortBox()->value(), 7624);
}

TEST(FocuserChooser, FindsIndiAndAlpacaFocusersWithoutBlockingAndAClickChoosesOne) {
    FakeSearches fake;
    Dialog dialog("", fake.Make());
    // The blanks around the host must be trimmed before the search, as the recorded
    // "scope.local:7625" shows.
    dialog.HostBox()->setText(" scope.local ");
    dialog.PortBox()->setValue(7625);
    QTest::mouseClick(dialog.IndiButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(dialog));
    EXPECT_EQ(fake.asked, std::vector<std::string>{"scope.local:7625"});
    QTest::mouseClick(dialog.AlpacaButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(dialog));
    // The second search adds to the list instead of replacing it, so INDI is row 0 and Alpaca row
    // 1. The status line counts just the latest search, hence 1 and not 2.
    ASSERT_EQ(dialog.FoundList()->count(), 2);
    EXPECT_TRUE(dialog.StatusLine()->text().contains("1 focuser"));
    dialog.FoundList()->setCurrentRow(1);
    EXPECT_EQ(dialog.Identifier(), "alpaca://192.168.1.20:11111/focuser/0");
    dialog.FoundList()->setCurrentRow(0);
    EXPECT_EQ(dialog.Identifier(), "indi://scope.local:7625/Focuser Simulator");
    // The same search again lists nothing twice.
    QTest::mouseClick(dialog.IndiButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(dialog));
    EXPECT_EQ(dialog.FoundList()->count(), 2);
}

TEST(FocuserChooser, AFailedSearchSaysWhy) {
    FakeSearches fake;
    fake.indiFails = true;
    Dialog dialog("", fake.Make());
    QTest::mouseClick(dialog.IndiButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForSearch(dialog));
    EXPECT_EQ(dialog.FoundList()->count(), 0);
    EXPECT_TRUE(dialog.StatusLine()->text().contains("connection refused"));
    // A failed search must give its button back, or the user could not try again.
    EXPECT_TRUE(dialog.IndiButton()->isEnabled());
}

TEST(FocuserChooser, TheSimulatorButtonAndOkWithOnlyAValidIdentifier) {
    FakeSearches fake;
    Dialog dialog("", fake.Make());
    dialog.IdentifierBox()->setText("COM3");
    // accept() with an unusable identifier must not close the dialog. The result then keeps its
    // initial value, which equals Rejected.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // still open, with the reason
    EXPECT_FALSE(dialog.StatusLine()->text().isEmpty());
    QTest::mouseClick(dialog.SimulatorButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.Identifier(), "sim:focuser");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(FocuserChooser, RecognisesTheThreeKindsOfIdentifier) {
    for (const char* good : {"sim:focuser", "indi://localhost:7624/Focuser Simulator",
                             "alpaca://127.0.0.1:11111/focuser/0"}) {
        EXPECT_TRUE(Dialog::IsFocuserIdentifier(good)) << good;
    }
    for (const char* bad :
         {"", "sim:", "indi://", "alpaca://", "ASCOM.Simulator.Focuser", "http://localhost"}) {
        EXPECT_FALSE(Dialog::IsFocuserIdentifier(bad)) << bad;
    }
}

TEST(FocuserChooser, ClosingDuringASearchWaitsForItWithoutCrashing) {
    // Atomic because the test thread sets it while the search reads it on another. It is declared
    // outside the block so that it outlives the dialog and its search.
    std::atomic<bool> release{false};
    FocuserSearches searches;
    searches.indi = [&release](const std::string&, int) {
        while (!release.load()) {
            QThread::msleep(5);
        }
        return std::vector<FoundFocuser>{};
    };
    {
        // The inner block ends the dialog's life at a known point: its destructor runs with the
        // search perhaps still in its last loop and has to wait for it.
        Dialog dialog("", searches);
        QTest::mouseClick(dialog.IndiButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog.Searching());
        EXPECT_FALSE(dialog.IndiButton()->isEnabled());
        // Must be set before the block ends; a destructor that waits for the search would
        // otherwise hang. Until then the search cannot finish, which makes the two checks above
        // reliable.
        release = true;
    }
    SUCCEED();
}

}  // namespace
}  // namespace vexalo
