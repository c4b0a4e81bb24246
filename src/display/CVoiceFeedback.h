#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ISpeechEngine.h"

namespace vexalo {

// The spoken advice for a user at the telescope, away from the screen.
//
// After each analysis result the main window starts a short result thread that speaks the
// result's spoken form (" , Focus, IN, 1.3, pixels ") unless a result was spoken in the last
// 7.5 seconds: results in between are dropped, not queued, so the voice always tells the
// newest state without falling behind. The throttle is the speech-allowed flag and the main
// window's timer 1: a spoken result clears the flag and restarts the timer (through
// restartTimer), and each tick of the timer (OnTimer) sets the flag again. The first result
// after start-up is spoken at once.
//
// Result threads take the process's speech mutex for at most 10 ms; a thread that does not get
// it drops its result and leaves the flag set, so the next result can be spoken. After speaking
// it clears the capture watcher's speech latch (through clearSpeechLatch).
//
// Without an engine everything here is silent and nothing waits.
class CVoiceFeedback {
public:
    static constexpr const char* kWelcomePhrase = "Welcome to Vexalo, version four point three";
    static constexpr int kSpeechPeriodMs = 7500;
    static constexpr int kSpeechMutexWaitMs = 10;

    struct Hooks {
        std::function<void()> restartTimer;      // stop timer 1 and start it with 7500 ms
        std::function<void()> clearSpeechLatch;  // the capture watcher's speech latch
    };

    explicit CVoiceFeedback(Hooks hooks);
    // Waits for the result threads still running.
    ~CVoiceFeedback();
    CVoiceFeedback(const CVoiceFeedback&) = delete;
    CVoiceFeedback& operator=(const CVoiceFeedback&) = delete;

    // The engine, set once while the main window initialises, before any result; null: silent.
    void SetVoice(std::unique_ptr<ISpeechEngine> voice);
    bool HasVoice() const { return m_voice != nullptr; }
    // The engine in words, or "none" when there is none.
    std::string VoiceDescription() const;

    // The welcome phrase, when voice feedback is on.
    void Welcome(bool voiceFeedback);

    // Starts the result thread for a new result in the results box. voiceFeedback is the
    // Analysis tab's voice feedback setting as the result arrived.
    void StartResultThread(std::string spoken, bool voiceFeedback);

    // Speaks the result unless speech is not allowed yet, and re-arms the throttle. Runs on the
    // result thread.
    void SpeakResult(const std::string& spoken, bool voiceFeedback);

    // Timer 1 ticked: a result may be spoken again.
    void OnTimer() { m_speechAllowed.store(1); }

    bool SpeechAllowed() const { return m_speechAllowed.load() != 0; }
    void SetSpeechAllowed(bool allowed) { m_speechAllowed.store(allowed ? 1 : 0); }

    // Waits until every result thread started so far has ended.
    void WaitForResultThreads();

private:
    struct ResultThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    void ResultThreadBody(const std::string& spoken, bool voiceFeedback);
    // Joins the threads that have ended; with all, every thread.
    void Reap(bool all);

    Hooks m_hooks;
    std::unique_ptr<ISpeechEngine> m_voice;
    std::atomic<int> m_speechAllowed{1};
    std::mutex m_threadsMutex;
    std::list<ResultThread> m_threads;
};

}  // namespace vexalo
