#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ISpeechEngine.h"

class QTextToSpeech;

namespace vexalo {

// The platform's text-to-speech engine (Qt TextToSpeech) at full volume and a slightly slow
// rate. The engine object lives in the thread that created it, the GUI thread; Say queues the
// text to that thread, so any thread may call it and none waits for the speech.
class CSpeechEngine final : public ISpeechEngine {
public:
    static constexpr double kVolume = 1.0;
    static constexpr double kRate = -0.2;

    ~CSpeechEngine() override;
    CSpeechEngine(const CSpeechEngine&) = delete;
    CSpeechEngine& operator=(const CSpeechEngine&) = delete;

    // The first engine that works here, tried in this order: speech-dispatcher (the desktop's
    // speech service), flite (built in, needs no service), then any other installed plugin.
    // Null when no plugin is installed or every one fails to start, or when the program was
    // built without Qt TextToSpeech. Call on the GUI thread.
    static std::unique_ptr<CSpeechEngine> Create();

    void Say(const std::string& utf8Text) override;
    std::string Description() const override;

private:
    explicit CSpeechEngine(std::unique_ptr<QTextToSpeech> engine);

    std::unique_ptr<QTextToSpeech> m_engine;
};

// The engine the program creates: CSpeechEngine::Create() unless a factory was set (tests set
// one that records what is said). Setting an empty factory restores the platform's engine.
using SpeechEngineFactory = std::function<std::unique_ptr<ISpeechEngine>()>;
std::unique_ptr<ISpeechEngine> CreateSpeechEngine();
void SetSpeechEngineFactory(SpeechEngineFactory factory);

}  // namespace vexalo
