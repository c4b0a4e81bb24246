#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CaptureTestSupport.h"
#include "RecordingSpeechEngine.h"
#include "TestImageWriters.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CAboutDlg.h"
#include "app/CVexaloDlg.h"
#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "display/CVoiceFeedback.h"
#include "settings/VexaloSettings.h"

// The voice in the real main window (offscreen) with a recording engine: the welcome phrase, and
// over a real capture sequence the spoken lines against the results box, in real time.
namespace vexalo {
namespace {

namespace fs = std::filesystem;
using test::RecordingSpeechEngine;

class VoiceWindowTest : public ::testing::Test, public test::MainWindowFixture {};

TEST_F(VoiceWindowTest, TheWelcomePhraseIsSpokenOnceAtStartUpOnlyWithVoiceFeedbackOn) {
    for (int voiceFeedback : {1, 0}) {
        SCOPED_TRACE(voiceFeedback);
        window.reset();
        ClearStore();
        store->WriteInt(kDefaultConfigurationName, "VoiceFeedback", voiceFeedback);
        CVexaloDlg& dlg = Start();
        test::RunPostedEvents();
        ASSERT_NE(voice, nullptr);
        EXPECT_TRUE(dlg.Voice().HasVoice());
        EXPECT_EQ(dlg.Voice().VoiceDescription(), "recording");
        const std::vector<std::string> expected =
            voiceFeedback != 0 ? std::vector<std::string>{CVoiceFeedback::kWelcomePhrase}
                               : std::vector<std::string>{};
        EXPECT_EQ(voice->texts(), expected);
    }
}

TEST_F(VoiceWindowTest, WithoutAnEngineTheWindowRunsSilently) {
    SetSpeechEngineFactory([] { return std::unique_ptr<ISpeechEngine>(); });
    CVexaloDlg& dlg = Start();
    EXPECT_FALSE(dlg.Voice().HasVoice());
    dlg.SpeakResult(" , Focus, IN, 1.3, pixels ");
    dlg.Voice().WaitForResultThreads();
    EXPECT_TRUE(dlg.SpeechAllowed());
    EXPECT_FALSE(dlg.Timer(CVexaloDlg::kSpeechTimer).isActive());
}

TEST(AboutBoxVoice, NamesTheEngineInUse) {
    CAboutDlg about(QStringLiteral("flite, voice kal16"));
    bool named = false;
    for (QLabel* label : about.findChildren<QLabel*>()) {
        named = named || label->text().contains("flite, voice kal16");
    }
    EXPECT_TRUE(named);
}

// " , Focus, IN, 1.3, pixels " → " Focus IN 1.3 pixels ", the form the results box shows.
std::string DisplayForm(const std::string& spoken) {
    static const std::regex spokenError(R"( , (Focus|Par focal), (IN|OUT), (\d+\.\d), pixels )");
    std::smatch m;
    if (std::regex_match(spoken, m, spokenError)) {
        const std::string label = m[1] == "Par focal" ? "Parfocal" : std::string(m[1]);
        return " " + label + " " + std::string(m[2]) + " " + std::string(m[3]) + " pixels ";
    }
    return spoken;
}

// A capture program saving an image about every 0.6 s for about 17 s: after the capture-mode
// detection every finished image is analysed, and the voice speaks the result shown in the
// results box only when no result was spoken in the 7.5 s before.
TEST_F(VoiceWindowTest,
       OverARealCaptureSequenceTheVoiceSpeaksTheResultsBoxEverySevenAndAHalfSeconds) {
    const std::vector<fs::path>& sources = test::SourceImages();
    ASSERT_FALSE(sources.empty());
    testing::TemporaryFolder folder;
    store->WriteString(kDefaultConfigurationName, "ImageFolder", folder.path().string());
    store->WriteInt(kDefaultConfigurationName, "CaptureMode", 1);
    store->WriteInt(kDefaultConfigurationName, "DeleteImages", 1);
    store->WriteInt(kDefaultConfigurationName, "VoiceFeedback", 1);

    struct Result {
        double time;
        std::string report;
    };
    std::vector<Result> results;
    CVexaloDlg& dlg = Construct();
    QObject::connect(&dlg.AnalysisRunner(), &CAnalysisPassRunner::passEnded, [&] {
        results.push_back({RecordingSpeechEngine::SteadySeconds(),
                           window->ResultsBox()->toPlainText().toStdString()});
    });
    dlg.Create();
    dlg.show();
    test::RunPostedEvents();
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->texts(), std::vector<std::string>{CVoiceFeedback::kWelcomePhrase});
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));

    const double start = RecordingSpeechEngine::SteadySeconds();
    for (int i = 0; RecordingSpeechEngine::SteadySeconds() - start < 17.0; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "img%04d.fits", i + 1);
        test::WriteFile(folder.path() / name, test::ReadAll(sources[i % sources.size()]));
        QTest::qWait(600);
    }
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.AnalysisBusy(); }));
    dlg.Voice().WaitForResultThreads();

    std::vector<RecordingSpeechEngine::Said> said = voice->said();
    said.erase(said.begin());  // the welcome
    ASSERT_GE(results.size(), 10u);
    ASSERT_GE(said.size(), 2u);
    // Each spoken line belongs to the result shown just before it: its thread starts when the
    // result reaches the results box, which is before the pass's end is reported here.
    std::vector<std::size_t> spokenPass;
    for (std::size_t k = 0; k < said.size(); ++k) {
        SCOPED_TRACE(said[k].text);
        std::size_t pass = 0;
        while (pass + 1 < results.size() && results[pass + 1].time <= said[k].time) {
            ++pass;
        }
        spokenPass.push_back(pass);
        EXPECT_NE(results[pass].report.find(DisplayForm(said[k].text)), std::string::npos)
            << results[pass].report;
        if (k > 0) {
            EXPECT_GT(pass, spokenPass[k - 1]);
            EXPECT_GE(said[k].time - said[k - 1].time, 7.45);
        }
    }
    // The first result is spoken at once; results in between are dropped, not queued; and a
    // result that comes well after the period, with none spoken since, is spoken.
    ASSERT_FALSE(spokenPass.empty());
    const std::size_t firstSpoken = spokenPass[0];
    EXPECT_EQ(firstSpoken, 0u);
    std::size_t lastSpoken = 0;
    for (std::size_t r = 1; r < results.size(); ++r) {
        const bool spoken = std::find(spokenPass.begin(), spokenPass.end(), r) != spokenPass.end();
        if (results[r].time - results[lastSpoken].time > 7.5 + 1.5) {
            EXPECT_TRUE(spoken) << "the result at " << results[r].time - start << " s";
        }
        if (spoken) {
            lastSpoken = r;
        }
    }
    EXPECT_LT(said.size(), results.size());
}

}  // namespace
}  // namespace vexalo
