/*
 * Turns SIGINT and SIGTERM into a flag and a call to each registered listener, made on an ordinary
 * thread where locks may be taken. The first guard blocks both signals and starts the thread that
 * waits for them; inner guards just raise a count, and the last one to end stops the thread and
 * restores the mask.
 */
#include "cli/CStopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vexalo {

namespace {

// One waiting thread for all nested guards; the flag is written only by it.
struct StopState {
    std::mutex mutex;  // guards everything but the atomics
    int depth = 0;
    sigset_t signals{};
    sigset_t previous{};
    std::thread thread;
    std::atomic<bool> finishing{false};
    std::atomic<int> received{0};
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;
};

StopState& State() {
    static StopState state;
    return state;
}

void WaitForSignals() {
    StopState& state = State();
    int signal = 0;
    while (sigwait(&state.signals, &signal) == 0) {
        // Tested before the signal is recorded, because the destructor wakes this thread with a
        // SIGTERM of its own that must not count as a request.
        if (state.finishing.load()) {
            return;
        }
        int none = 0;
        // Replaces only a 0, so SIGINT followed by SIGTERM still reads SIGINT.
        state.received.compare_exchange_strong(none, signal);
        // Listeners run under the mutex: one that makes or ends a guard or calls OnSignal would
        // deadlock.
        const std::lock_guard lock(state.mutex);
        for (const auto& [id, wake] : state.listeners) {
            wake();
        }
    }
}

}  // namespace

CStopSignals::CStopSignals() {
    StopState& state = State();
    const std::lock_guard lock(state.mutex);
    if (state.depth++ > 0) {
        return;
    }
    state.received.store(0);
    state.finishing.store(false);
    sigemptyset(&state.signals);
    sigaddset(&state.signals, SIGINT);
    sigaddset(&state.signals, SIGTERM);
    // Blocked before the thread starts, which inherits the mask that sigwait needs.
    pthread_sigmask(SIG_BLOCK, &state.signals, &state.previous);
    state.thread = std::thread(WaitForSignals);
}

CStopSignals::~CStopSignals() {
    StopState& state = State();
    std::unique_lock lock(state.mutex);
    if (m_listener != 0) {
        state.listeners.erase(m_listener);
    }
    if (--state.depth > 0) {
        return;
    }
    state.finishing.store(true);
    // Released before the join, since the thread may be waiting for this mutex.
    lock.unlock();
    pthread_kill(state.thread.native_handle(), SIGTERM);
    state.thread.join();
    // A signal that arrived meanwhile is taken here, not left pending for the default action
    // once the mask is restored.
    timespec none{};
    while (sigtimedwait(&state.signals, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &state.previous, nullptr);
    state.received.store(0);
}

void CStopSignals::OnSignal(std::function<void()> wake) {
    StopState& state = State();
    const std::lock_guard lock(state.mutex);
    if (m_listener != 0) {
        state.listeners.erase(m_listener);
    }
    m_listener = state.nextListener++;
    state.listeners.emplace(m_listener, std::move(wake));
}

bool CStopSignals::Requested() {
    return State().received.load() != 0;
}

int CStopSignals::Signal() {
    return State().received.load();
}

const char* CStopSignals::SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

int CStopSignals::ExitStatus(int signal) {
    return 128 + signal;
}

}  // namespace vexalo
