#pragma once

#include <mutex>

namespace vexalo {

// The process-wide mutex held by every analysis pass for its whole length and, for at most
// 100 ms, by the painting of the focus view. The close of the main window takes it for 50 ms.
std::recursive_timed_mutex& PaintMutex();

// The process-wide mutex held by the speech thread around one spoken result (10 ms wait
// there). The close of the main window takes it for 50 ms.
std::recursive_timed_mutex& SpeechMutex();

}  // namespace vexalo
