#pragma once

#include <string>

namespace vexalo {

// A text-to-speech engine as the voice feedback uses it. Say hands the text over and returns at
// once; the engine speaks it on its own time, and a text it cannot speak (no audio output, no
// voice) is dropped silently. Say may be called from any thread.
class ISpeechEngine {
public:
    virtual ~ISpeechEngine() = default;

    virtual void Say(const std::string& utf8Text) = 0;

    // What speaks, in a few words for the About box ("flite, voice kal16").
    virtual std::string Description() const = 0;
};

}  // namespace vexalo
