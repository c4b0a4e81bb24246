#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QString>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordingSpeechEngine.h"
#include "app/CVexaloCmdLine.h"
#include "app/CVexaloDlg.h"
#include "platform/CSpeechEngine.h"
#include "platform/FileChooser.h"
#include "platform/MessageBoxes.h"
#include "settings/CSettingsStore.h"

namespace vexalo::test {

// Records the boxes instead of showing them.
class RecordingPresenter : public IMessagePresenter {
public:
    struct Box {
        QString caption;
        QString text;
        int style;
    };
    int Show(QWidget* /*owner*/, const QString& caption, const QString& text, int style) override {
        boxes.push_back({caption, text, style});
        return kAnswerOk;
    }
    // The first box whose text starts with the prefix, or null.
    const Box* Find(const QString& prefix) const {
        for (const Box& box : boxes) {
            if (box.text.startsWith(prefix)) {
                return &box;
            }
        }
        return nullptr;
    }
    std::vector<Box> boxes;
};

// Records the file dialogs and folder browsers instead of showing them; answers with what the
// test put in (nothing: the user cancelled).
class RecordingFileChooser : public IFileChooser {
public:
    std::optional<std::string> ChooseFolder(QWidget* /*owner*/, const std::string& start) override {
        folderStarts.push_back(start);
        return folderAnswer;
    }
    std::optional<OpenFileAnswer> ChooseOpenFile(QWidget* /*owner*/,
                                                 const OpenFileRequest& request) override {
        fileRequests.push_back(request);
        return fileAnswer;
    }
    std::vector<std::string> folderStarts;
    std::vector<OpenFileRequest> fileRequests;
    std::optional<std::string> folderAnswer;
    std::optional<OpenFileAnswer> fileAnswer;
};

// Lets the event loop run until the condition holds; false when it still does not after the
// limit. Only for waiting on events, never for judging how fast something was.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Runs the events posted so far (and those they post in turn, once).
inline void RunPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The settings store in the test run's temporary folder, emptied for each test, and a main
// window on it with every dispatched message recorded. The window's voice is a recording
// engine (`voice`, once the window has created it), so tests neither speak nor depend on the
// machine's speech engines.
class MainWindowFixture {
public:
    struct Dispatched {
        int message;
        quintptr wParam;
    };

    MainWindowFixture() {
        ClearStore();
        store = std::make_unique<CSettingsStore>();
        SetMessagePresenter(&presenter);
        SetFileChooser(&chooser);
        SetSpeechEngineFactory([this] {
            auto engine = std::make_unique<RecordingSpeechEngine>();
            voice = engine.get();
            return engine;
        });
    }
    ~MainWindowFixture() {
        window.reset();
        store.reset();
        SetMessagePresenter(nullptr);
        SetFileChooser(nullptr);
        SetSpeechEngineFactory(nullptr);
        ClearStore();
    }

    // Empties the per-user store (in the test run's temporary folder).
    static void ClearStore() {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nurvant"),
                  QStringLiteral("Vexalo"))
            .clear();
    }

    // The window object, with the recorder connected before anything runs.
    CVexaloDlg& Construct() {
        window = std::make_unique<CVexaloDlg>(*store, commandLine);
        QObject::connect(window.get(), &CVexaloDlg::messageDispatched,
                         [this](int message, quintptr wParam, qintptr) {
                             dispatched.push_back({message, wParam});
                         });
        return *window;
    }

    // Constructed, created and shown, with the posted start-up messages run.
    CVexaloDlg& Start() {
        CVexaloDlg& dlg = Construct();
        dlg.Create();
        dlg.show();
        RunPostedEvents();
        return dlg;
    }

    int Count(int message) const {
        int n = 0;
        for (const Dispatched& d : dispatched) {
            n += d.message == message ? 1 : 0;
        }
        return n;
    }

    int CountCommand(int id) const {
        int n = 0;
        for (const Dispatched& d : dispatched) {
            n += d.message == kCommandMessage && d.wParam == static_cast<quintptr>(id) ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<CSettingsStore> store;
    CVexaloCmdLine commandLine;
    RecordingPresenter presenter;
    RecordingFileChooser chooser;
    RecordingSpeechEngine* voice = nullptr;  // owned by the window
    std::unique_ptr<CVexaloDlg> window;
    std::vector<Dispatched> dispatched;
};

}  // namespace vexalo::test
