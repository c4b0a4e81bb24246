#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <memory>
#include <string>
#include <thread>

#include "RecordingSpeechEngine.h"
#include "platform/CSpeechEngine.h"

// The platform's real text-to-speech engine, created offscreen as the main window creates it.
// Where the machine has no working engine plugin the test says so and is skipped; the project's
// install script installs flite, which needs no speech service and no audio device to start.
#if defined(__SANITIZE_ADDRESS__)
// The leak that libspeechd leaves when no speech-dispatcher service runs is suppressed by
// library name; the full unwinder finds the library's frames, the fast one does not.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
#endif

namespace vexalo {
namespace {

TEST(SpeechEngine, TheRealEngineSpeaksFromAnyThreadWithoutBlocking) {
    std::unique_ptr<CSpeechEngine> engine = CSpeechEngine::Create();
    if (engine == nullptr) {
        GTEST_SKIP() << "no Qt text-to-speech engine works here: install "
                        "qt6-speech-flite-plugin (scripts/install-deps.sh does)";
    }
    EXPECT_FALSE(engine->Description().empty());

    engine->Say("Focus, IN, 1.3, pixels");
    std::thread resultThread([&engine] { engine->Say(" , Focus, OUT, 0.4, pixels "); });
    resultThread.join();
    // Let the engine take both texts on its own thread's loop. Without an audio device it turns
    // to its error state; nothing may crash or wait on the speech.
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 500) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    EXPECT_FALSE(engine->Description().empty());
    // Destroyed with texts possibly still queued.
    engine->Say("dropped with the engine");
    engine.reset();
    QCoreApplication::processEvents();
}

TEST(SpeechEngine, TheFactoryReplacesThePlatformsEngineUntilCleared) {
    SetSpeechEngineFactory([] { return std::make_unique<test::RecordingSpeechEngine>(); });
    std::unique_ptr<ISpeechEngine> recorder = CreateSpeechEngine();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->Description(), "recording");
    SetSpeechEngineFactory(nullptr);
    std::unique_ptr<ISpeechEngine> platform = CreateSpeechEngine();
    EXPECT_TRUE(platform == nullptr || platform->Description() != "recording");
}

}  // namespace
}  // namespace vexalo
