/*
 * Speaks results on background threads, one for each StartResultThread call, so that the caller
 * need not wait for the speech. A shared mutex lets one thread speak at a time, and
 * m_speechAllowed is set to 0 after a result, so later ones stay silent while it is 0.
 */
#include "display/CVoiceFeedback.h"

#include <chrono>
#include <utility>

#include "platform/ShellMutexes.h"

namespace vexalo {

CVoiceFeedback::CVoiceFeedback(Hooks hooks) : m_hooks(std::move(hooks)) {}

CVoiceFeedback::~CVoiceFeedback() {
    // The threads use this object, and destroying a std::thread that is still joinable ends the
    // program.
    WaitForResultThreads();
}

void CVoiceFeedback::SetVoice(std::unique_ptr<ISpeechEngine> voice) {
    m_voice = std::move(voice);
}

std::string CVoiceFeedback::VoiceDescription() const {
    return m_voice != nullptr ? m_voice->Description() : std::string("none");
}

void CVoiceFeedback::Welcome(bool voiceFeedback) {
    if (m_voice != nullptr && voiceFeedback) {
        m_voice->Say(kWelcomePhrase);
    }
}

void CVoiceFeedback::StartResultThread(std::string spoken, bool voiceFeedback) {
    Reap(false);
    // Shared by the thread, which sets it as its last step, and the list entry, where Reap reads
    // it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, ended, spoken = std::move(spoken), voiceFeedback] {
        ResultThreadBody(spoken, voiceFeedback);
        ended->store(true);
    });
    std::lock_guard lock(m_threadsMutex);
    m_threads.push_back({std::move(thread), std::move(ended)});
}

void CVoiceFeedback::ResultThreadBody(const std::string& spoken, bool voiceFeedback) {
    if (m_speechAllowed.load() == 0 || m_voice == nullptr || !voiceFeedback) {
        return;
    }
    std::unique_lock speech(SpeechMutex(), std::defer_lock);
    if (!speech.try_lock_for(std::chrono::milliseconds(kSpeechMutexWaitMs))) {
        // Another result is being spoken: this one is dropped and the flag stays as it is.
        return;
    }
    SpeakResult(spoken, voiceFeedback);
    if (m_hooks.clearSpeechLatch) {
        m_hooks.clearSpeechLatch();
    }
}

void CVoiceFeedback::SpeakResult(const std::string& spoken, bool voiceFeedback) {
    // Tested again because another thread may have spoken and cleared the flag while this one
    // waited for the mutex.
    if (m_speechAllowed.load() == 0) {
        return;
    }
    if (m_voice != nullptr && voiceFeedback) {
        m_voice->Say(spoken);
    }
    if (m_hooks.restartTimer) {
        m_hooks.restartTimer();
    }
    m_speechAllowed.store(0);
}

void CVoiceFeedback::WaitForResultThreads() {
    Reap(true);
}

void CVoiceFeedback::Reap(bool all) {
    std::list<ResultThread> done;
    {
        std::lock_guard lock(m_threadsMutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (all || it->ended->load()) {
                // The iterator moves on before splice takes its node into the other list.
                done.splice(done.end(), m_threads, it++);
            } else {
                ++it;
            }
        }
    }
    // Joining after the lock is released lets other threads use the list during a long wait.
    for (ResultThread& t : done) {
        t.thread.join();
    }
}

}  // namespace vexalo
