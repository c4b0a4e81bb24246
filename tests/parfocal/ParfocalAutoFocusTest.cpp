#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "focuser/CASCOMFocuser.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CSimFocuserDriver.h"
#include "focuser/IFocuserClock.h"
#include "parfocal/ParfocalRecords.h"

namespace vexalo {
namespace {

// Time that moves when the focuser waits and by one second with each analysis pass.
class SteppingClock final : public IFocuserClock {
public:
    TimePoint Now() override { return m_now; }
    void Sleep(Seconds duration) override {
        if (duration > Seconds::zero()) {
            m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
        }
    }
    void Advance() { m_now += std::chrono::seconds(1); }

private:
    TimePoint m_now{};
};

// A star whose focus error follows the built-in focuser's position: best focus (no error
// through a clear aperture) at `best`, `stepsPerPixel` steps per pixel of error. Each analysis
// pass reports that error reduced by the active filter's offset, as the analysis does.
class StarHost : public IFocuserControlHost {
public:
    StarHost(CASCOMFocuser& focuser, const ParfocalRecords& records)
        : m_focuser(focuser), m_records(records) {}

    double ClearApertureError() const {
        const std::int32_t position = m_focuser.GetLong("Position");
        return (position - kBest) / kStepsPerPixel;
    }

    FocuserValues PullValues() override { return values; }
    FocuserValues Values() const override { return values; }
    void SetFocuserRate(double rate) override { values.rate = rate; }
    double CurrentFocusError() const override {
        return ClearApertureError() - m_records.ActiveOffset();
    }
    void ShowSequenceMessage(int stringId) override { messages.push_back(stringId); }
    void ShowFocuserError(const std::string& text) override { errors.push_back(text); }
    void SequenceChanged(FocusSequenceMode, int) override {}

    static constexpr std::int32_t kBest = 52000;
    static constexpr double kStepsPerPixel = 200.0;
    FocuserValues values;
    std::vector<int> messages;
    std::vector<std::string> errors;

private:
    CASCOMFocuser& m_focuser;
    const ParfocalRecords& m_records;
};

struct FilterCase {
    const char* name;
    std::vector<std::string> stored;  // the stored parfocal texts
    double expectedError;             // the clear-aperture error auto-focus ends at
};

class ParfocalAutoFocusTest : public ::testing::TestWithParam<FilterCase> {};

// Auto-focus drives the reported error to zero, so with a filter active the focuser ends where
// the clear-aperture error equals that filter's offset.
TEST_P(ParfocalAutoFocusTest, EndsAtTheActiveFiltersOffset) {
    const FilterCase& c = GetParam();
    ParfocalRecords records;
    records.Load(c.stored);
    SteppingClock clock;
    // The built-in focuser, on the test's clock.
    CASCOMFocuser focuser(
        [&clock](const std::string&, std::string&) -> std::unique_ptr<IFocuserDriver> {
            return std::make_unique<CSimFocuserDriver>(clock);
        },
        clock);
    StarHost host(focuser, records);
    host.values.linked = true;
    host.values.tolerance = 0.5;
    host.values.rate = -StarHost::kStepsPerPixel;
    CFocuserControl control(focuser, host);
    std::string id = "sim:focuser";
    ASSERT_EQ(control.Link(id, false), 1) << (host.errors.empty() ? "" : host.errors[0]);
    control.StartAutoFocus();
    for (int pass = 0; pass < 300 && control.Mode() != FocusSequenceMode::Idle; ++pass) {
        clock.Advance();
        control.StepFocusSequence();
    }
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Focused) << host.messages.size();
    EXPECT_NEAR(host.ClearApertureError(), c.expectedError, 0.5);
    EXPECT_NEAR(host.CurrentFocusError(), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ParfocalAutoFocusTest,
    ::testing::Values(FilterCase{"NoneActive", {"Red^30", "Blue^-45"}, 0.0},
                      FilterCase{"RedActive", {"Red^30^1", "Blue^-45"}, 3.0},
                      FilterCase{"BlueActive", {"Red^30", "Blue^-45^1"}, -4.5}),
    [](const ::testing::TestParamInfo<FilterCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vexalo
