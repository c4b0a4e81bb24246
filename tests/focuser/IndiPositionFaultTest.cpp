#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IndiFaultProxy.h"
#include "IndiServerProcess.h"
#include "analysis/ResultText.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CIndiFocuserDriver.h"

// A real indiserver with its focuser simulator behind a proxy that reports the position as NaN,
// beyond 32 bits, as a fraction or as the lowest 32-bit number: the focuser is never sent a
// move (the proxy's record of what the client sent has none), the simulator stays where it
// was, and the failure names what was reported.
namespace vexalo {
namespace {

using testing::IndiFaultProxy;
using testing::IndiServerProcess;

class Host : public IFocuserControlHost {
public:
    FocuserValues values;
    std::vector<std::string> errors;
    FocuserValues PullValues() override { return values; }
    FocuserValues Values() const override { return values; }
    void SetFocuserRate(double) override {}
    double CurrentFocusError() const override { return kNoFocusError; }
    void ShowSequenceMessage(int) override {}
    void ShowFocuserError(const std::string& text) override { errors.push_back(text); }
    void SequenceChanged(FocusSequenceMode, int) override {}
};

std::unique_ptr<IFocuserDriver> MakeDriver(const std::string& identifier, std::string& reason) {
    FocuserDriverOptions options;
    options.timeout = std::chrono::seconds(5);
    return CIndiFocuserDriver::Create(identifier, options, reason);
}

TEST(IndiPositionFault, NoMoveIsSentFromAPositionThatIsNoPosition) {
    if (!IndiServerProcess::Available()) {
        GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed";
    }
    IndiServerProcess server;
    std::string reason;
    ASSERT_TRUE(server.Start(reason)) << reason;
    const struct {
        const char* reported;
        const char* says;
    } cases[] = {
        {"nan", "FOCUS_ABSOLUTE_POSITION as nan, not a whole number"},
        {"-5e9", "FOCUS_ABSOLUTE_POSITION as -5000000000, not a whole number"},
        {"50000.5", "FOCUS_ABSOLUTE_POSITION as 50000.5, not a whole number"},
        {"-2147483648", "reported its position as -2147483648, outside its range 0 to 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        IndiFaultProxy proxy(server.Port());
        proxy.SetPositionText(c.reported);
        CASCOMFocuser focuser(MakeDriver, SystemFocuserClock());
        Host host;
        CFocuserControl control(focuser, host);
        std::string id = proxy.Identifier();
        ASSERT_EQ(control.Link(id, false), 1) << focuser.ErrorDetail();
        host.values.linked = true;
        EXPECT_EQ(control.MaxStep(), 100000);
        EXPECT_EQ(control.MoveFocuser(10, nullptr), 0);
        EXPECT_EQ(control.MoveFocuser(-10, nullptr), 0);
        EXPECT_NE(control.MoveFailure().find(c.says), std::string::npos) << control.MoveFailure();
        const std::string sent = proxy.ClientSent();
        EXPECT_NE(sent.find("CONNECTION"), std::string::npos);  // the record works
        EXPECT_EQ(sent.find("newNumberVector"), std::string::npos) << sent;
        control.Unlink();
    }
    // The simulator itself never moved.
    CASCOMFocuser direct(MakeDriver, SystemFocuserClock());
    std::string id = server.Identifier();
    ASSERT_TRUE(direct.Open(id, false)) << direct.ErrorDetail();
    EXPECT_EQ(direct.GetLong("Position"), 50000) << direct.ErrorDetail();
}

}  // namespace
}  // namespace vexalo
