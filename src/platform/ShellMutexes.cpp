/*
 * Hands out references to two recursive timed mutexes, each built on first use.
 */
#include "platform/ShellMutexes.h"

namespace vexalo {

std::recursive_timed_mutex& PaintMutex() {
    static std::recursive_timed_mutex mutex;
    return mutex;
}

std::recursive_timed_mutex& SpeechMutex() {
    static std::recursive_timed_mutex mutex;
    return mutex;
}

}  // namespace vexalo
