#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordingSpeechEngine.h"
#include "display/CVoiceFeedback.h"
#include "platform/ShellMutexes.h"

// The voice's throttle on a simulated clock: timer 1 is a simulated periodic timer that the
// voice restarts, so a test can let 8 seconds pass without sleeping.
namespace vexalo {
namespace {

using test::RecordingSpeechEngine;

// Timer 1 of the main window on the simulated clock: restarted with the full period by every
// spoken result, then ticking every period.
class SimulatedTimer {
public:
    void Restart() {
        std::lock_guard lock(m_mutex);
        m_nextTick = m_now + CVoiceFeedback::kSpeechPeriodMs / 1000.0;
        ++m_restarts;
    }
    // Lets the clock run to `time`, ticking the voice's timer on the way.
    void RunTo(double time, CVoiceFeedback& voice) {
        for (;;) {
            std::optional<double> tick;
            {
                std::lock_guard lock(m_mutex);
                if (m_nextTick && *m_nextTick <= time) {
                    tick = m_nextTick;
                    m_now = *tick;
                    m_nextTick = *tick + CVoiceFeedback::kSpeechPeriodMs / 1000.0;
                }
            }
            if (!tick) {
                break;
            }
            voice.OnTimer();
        }
        std::lock_guard lock(m_mutex);
        m_now = time;
    }
    double Now() const {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    int Restarts() const {
        std::lock_guard lock(m_mutex);
        return m_restarts;
    }

private:
    mutable std::mutex m_mutex;
    double m_now = 0.0;
    std::optional<double> m_nextTick;
    int m_restarts = 0;
};

class VoiceFeedbackTest : public ::testing::Test {
protected:
    VoiceFeedbackTest() {
        CVoiceFeedback::Hooks hooks;
        hooks.restartTimer = [this] { timer.Restart(); };
        hooks.clearSpeechLatch = [this] { ++latchClears; };
        voice.emplace(std::move(hooks));
        auto recorder = std::make_unique<RecordingSpeechEngine>([this] { return timer.Now(); });
        engine = recorder.get();
        voice->SetVoice(std::move(recorder));
    }

    // A result arrives at `time` (seconds since start-up); its thread has ended on return.
    void ResultAt(double time, const std::string& spoken, bool voiceFeedback = true) {
        timer.RunTo(time, *voice);
        voice->StartResultThread(spoken, voiceFeedback);
        voice->WaitForResultThreads();
    }

    std::vector<double> SpokenTimes() const {
        std::vector<double> times;
        for (const auto& s : engine->said()) {
            times.push_back(s.time);
        }
        return times;
    }

    SimulatedTimer timer;
    std::atomic<int> latchClears{0};
    std::optional<CVoiceFeedback> voice;
    RecordingSpeechEngine* engine = nullptr;
};

struct ThrottleCase {
    const char* name;
    std::vector<double> results;  // when results arrive, seconds after start-up
    std::vector<double> spoken;   // which of them are spoken
};

class VoiceThrottleTest : public VoiceFeedbackTest,
                          public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(VoiceThrottleTest, AResultIsSpokenOnlyWhenNoneWasSpokenInTheLastSevenAndAHalfSeconds) {
    for (double t : GetParam().results) {
        ResultAt(t, " , Focus, IN, 1.3, pixels ");
    }
    EXPECT_EQ(SpokenTimes(), GetParam().spoken);
    EXPECT_EQ(timer.Restarts(), static_cast<int>(GetParam().spoken.size()));
    EXPECT_EQ(latchClears.load(), static_cast<int>(GetParam().spoken.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cadence, VoiceThrottleTest,
    ::testing::Values(ThrottleCase{"OneSecondApart", {0.0, 1.0}, {0.0}},
                      ThrottleCase{"EightSecondsApart", {0.0, 8.0}, {0.0, 8.0}},
                      ThrottleCase{"ThirdEightSecondsAfterTheFirst", {0.0, 3.0, 8.0}, {0.0, 8.0}},
                      ThrottleCase{"JustBeforeAndAtThePeriod", {2.0, 9.49, 9.5}, {2.0, 9.5}},
                      // The timer keeps ticking after its restart: 7.5 s after the last
                      // spoken result the next one is spoken even when results kept coming.
                      ThrottleCase{"ASteadyStream",
                                   {0.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0, 14.0, 16.0},
                                   {0.0, 8.0, 16.0}},
                      ThrottleCase{"FirstResultLongAfterStartUp", {30.0}, {30.0}}),
    [](const ::testing::TestParamInfo<ThrottleCase>& param) { return param.param.name; });

TEST_F(VoiceFeedbackTest, TheSpokenTextIsTheResultsOwn) {
    ResultAt(0.0, " , Focus, IN, 2.3, pixels ");
    ResultAt(8.0, " No focus analysis ");
    ResultAt(16.0, " Par focal near-perfect ");
    EXPECT_EQ(engine->texts(),
              (std::vector<std::string>{" , Focus, IN, 2.3, pixels ", " No focus analysis ",
                                        " Par focal near-perfect "}));
}

TEST_F(VoiceFeedbackTest, WithVoiceFeedbackOffNothingIsSpokenAndTheThrottleIsNotArmed) {
    ResultAt(0.0, "a", false);
    ResultAt(1.0, "b", false);
    EXPECT_TRUE(engine->said().empty());
    EXPECT_EQ(timer.Restarts(), 0);
    EXPECT_TRUE(voice->SpeechAllowed());
    // Switched on later: the next result is audible at once.
    ResultAt(2.0, "c", true);
    EXPECT_EQ(engine->texts(), std::vector<std::string>{"c"});
}

TEST_F(VoiceFeedbackTest, TheWelcomePhraseOnlyWithVoiceFeedbackOn) {
    voice->Welcome(false);
    EXPECT_TRUE(engine->said().empty());
    voice->Welcome(true);
    EXPECT_EQ(engine->texts(),
              std::vector<std::string>{"Welcome to Vexalo, version four point three"});
    // The welcome does not count against the first result.
    ResultAt(0.5, "first");
    EXPECT_EQ(engine->said().size(), 2u);
}

TEST_F(VoiceFeedbackTest, ABusySpeechMutexDropsTheResultButLeavesSpeechAllowed) {
    std::mutex held;
    held.lock();
    std::thread holder([&] {
        std::lock_guard speech(SpeechMutex());
        std::lock_guard wait(held);
    });
    // The holder has the speech mutex once it waits on `held`.
    while (SpeechMutex().try_lock()) {
        SpeechMutex().unlock();
        std::this_thread::yield();
    }
    ResultAt(0.0, "dropped");
    held.unlock();
    holder.join();
    EXPECT_TRUE(engine->said().empty());
    EXPECT_TRUE(voice->SpeechAllowed());
    EXPECT_EQ(latchClears.load(), 0);
    ResultAt(1.0, "spoken");
    EXPECT_EQ(engine->texts(), std::vector<std::string>{"spoken"});
}

TEST(VoiceFeedbackWithoutEngine, IsSilentAndNeverArmsTheThrottle) {
    int restarts = 0;
    CVoiceFeedback::Hooks hooks;
    hooks.restartTimer = [&restarts] { ++restarts; };
    CVoiceFeedback voice(std::move(hooks));
    EXPECT_FALSE(voice.HasVoice());
    EXPECT_EQ(voice.VoiceDescription(), "none");
    voice.Welcome(true);
    voice.StartResultThread("text", true);
    voice.WaitForResultThreads();
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(voice.SpeechAllowed());
}

TEST(VoiceFeedbackThreads, ManyResultsAtOnceSpeakOnceAndAllThreadsEnd) {
    auto recorder = std::make_unique<RecordingSpeechEngine>();
    RecordingSpeechEngine* engine = recorder.get();
    std::atomic<int> restarts{0};
    CVoiceFeedback::Hooks hooks;
    hooks.restartTimer = [&restarts] { ++restarts; };
    {
        CVoiceFeedback voice(std::move(hooks));
        voice.SetVoice(std::move(recorder));
        for (int i = 0; i < 50; ++i) {
            voice.StartResultThread("result " + std::to_string(i), true);
        }
        voice.WaitForResultThreads();
        // Threads racing past the flag check may each reach the mutex, but only the first one
        // inside finds speech allowed.
        EXPECT_EQ(engine->said().size(), 1u);
        EXPECT_EQ(restarts.load(), 1);
        for (int i = 0; i < 20; ++i) {
            voice.StartResultThread("late", true);
        }
    }  // the destructor waits for the threads still running; none spoke within the period
    EXPECT_EQ(restarts.load(), 1);
}

}  // namespace
}  // namespace vexalo
