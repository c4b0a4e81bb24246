#include "platform/CSpeechEngine.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <mutex>
#include <utility>

#if VEXALO_HAVE_TEXTTOSPEECH
#include <QTextToSpeech>
#include <QVoice>
#endif

namespace vexalo {

namespace {

std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

SpeechEngineFactory& Factory() {
    static SpeechEngineFactory factory;
    return factory;
}

}  // namespace

#if VEXALO_HAVE_TEXTTOSPEECH

namespace {

// The plugins in the order they are tried; "mock" is Qt's own test plugin and never speaks.
QStringList EnginesToTry() {
    QStringList order;
    const QStringList available = QTextToSpeech::availableEngines();
    for (const QString& preferred : {QStringLiteral("speechd"), QStringLiteral("flite")}) {
        if (available.contains(preferred)) {
            order << preferred;
        }
    }
    for (const QString& name : available) {
        if (!order.contains(name) && name != QStringLiteral("mock")) {
            order << name;
        }
    }
    return order;
}

}  // namespace

CSpeechEngine::CSpeechEngine(std::unique_ptr<QTextToSpeech> engine) : m_engine(std::move(engine)) {
    m_engine->setVolume(kVolume);
    m_engine->setRate(kRate);
}

CSpeechEngine::~CSpeechEngine() = default;

std::unique_ptr<CSpeechEngine> CSpeechEngine::Create() {
    for (const QString& name : EnginesToTry()) {
        auto engine = std::make_unique<QTextToSpeech>(name);
        // An engine that failed to start (speech-dispatcher without its service) or has no
        // voice cannot speak; the next one may.
        if (engine->state() == QTextToSpeech::Error || engine->availableVoices().isEmpty()) {
            continue;
        }
        return std::unique_ptr<CSpeechEngine>(new CSpeechEngine(std::move(engine)));
    }
    return nullptr;
}

void CSpeechEngine::Say(const std::string& utf8Text) {
    QTextToSpeech* engine = m_engine.get();
    // Queued even on the GUI thread, so the caller never waits for the engine. A text still
    // queued when the engine is destroyed is dropped with it.
    QMetaObject::invokeMethod(
        engine, [engine, text = QString::fromUtf8(utf8Text)] { engine->say(text); },
        Qt::QueuedConnection);
}

std::string CSpeechEngine::Description() const {
    QString text = m_engine->engine();
    const QString voice = m_engine->voice().name();
    if (!voice.isEmpty()) {
        text += QStringLiteral(", voice ") + voice;
    }
    if (m_engine->state() == QTextToSpeech::Error) {
        text += QStringLiteral(" (not speaking: ") + m_engine->errorString() + QStringLiteral(")");
    }
    return text.toStdString();
}

#else  // built without Qt TextToSpeech: never an engine

}  // namespace vexalo

class QTextToSpeech {};

namespace vexalo {

CSpeechEngine::CSpeechEngine(std::unique_ptr<QTextToSpeech> engine) : m_engine(std::move(engine)) {}
CSpeechEngine::~CSpeechEngine() = default;
std::unique_ptr<CSpeechEngine> CSpeechEngine::Create() {
    return nullptr;
}
void CSpeechEngine::Say(const std::string&) {}
std::string CSpeechEngine::Description() const {
    return {};
}

#endif

std::unique_ptr<ISpeechEngine> CreateSpeechEngine() {
    SpeechEngineFactory factory;
    {
        std::lock_guard lock(FactoryMutex());
        factory = Factory();
    }
    if (factory) {
        return factory();
    }
    return CSpeechEngine::Create();
}

void SetSpeechEngineFactory(SpeechEngineFactory factory) {
    std::lock_guard lock(FactoryMutex());
    Factory() = std::move(factory);
}

}  // namespace vexalo
