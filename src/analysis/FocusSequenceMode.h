#pragma once

namespace vexalo {

// What the focuser is doing: a running sequence stacks at least three images.
enum class FocusSequenceMode { Idle = 0, Calibrating = 1, AutoFocusing = 2 };

}  // namespace vexalo
