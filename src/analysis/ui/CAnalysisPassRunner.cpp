#include "analysis/ui/CAnalysisPassRunner.h"

#include <QLabel>
#include <QMetaObject>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/CProgressDualDlg.h"
#include "platform/ShellMutexes.h"

namespace vexalo {

namespace {

// A bar and its label as the start of the pass (bar 1) and of every stage (bar 2) show them:
// the text, the range 0..maximum, step 1, position 1.
void ShowStep(CProgressDualDlg& panel, int index, const QString& text, int maximum) {
    if (QLabel* label = panel.Label(index)) {
        label->setText(text);
    }
    panel.SetRange(index, 0, maximum);
    panel.SetStep(index, 1);
    panel.SetPos(index, 1);
}

// Carries the progress of a pass from the worker to the user-interface thread. Every callback
// becomes one queued call on the runner, so the panel, the results box and the voice see the
// pass in the order it reports, and before the end-of-pass messages the worker posts after
// them (the events of one thread are delivered in posting order). What a call needs from the
// session is read here, on the worker, and travels as a copy.
class PassForwarder final : public IAnalysisObserver {
public:
    PassForwarder(CAnalysisPassRunner& runner, IAnalysisPassHost& host,
                  const CAnalysisSession& session)
        : m_runner(runner), m_host(host), m_session(session) {}

    void PassStarted(const char* title, int stageCount) override {
        UpdatePanel([text = QString::fromLatin1(title), stageCount](CProgressDualDlg& panel) {
            ShowStep(panel, 1, text, stageCount);
        });
    }

    void StageStarted(AnalysisStage, const char* text, int stepCount) override {
        UpdatePanel([label = QString::fromLatin1(text), stepCount](CProgressDualDlg& panel) {
            ShowStep(panel, 2, label, stepCount);
        });
    }

    void StageStepped() override {
        UpdatePanel([](CProgressDualDlg& panel) { panel.StepIt(2); });
    }

    void PassStepped() override {
        UpdatePanel([](CProgressDualDlg& panel) { panel.StepIt(1); });
    }

    void ResultReady(const std::string& report) override {
        m_resultShown = true;
        IAnalysisPassHost* host = &m_host;
        QMetaObject::invokeMethod(
            &m_runner,
            [host, report, spoken = m_session.Advice(true)] {
                // The panel is destroyed later by UM_DESTROY_PROGRESS; hidden now, it uncovers
                // the results box with the new text.
                if (CProgressDualDlg* panel = host->ProgressPanel()) {
                    panel->hide();
                }
                host->SetResultsText(report);
                host->SpeakResult(spoken);
            },
            Qt::QueuedConnection);
    }

    // The pass gave a result (the results box shows it).
    bool ResultShown() const { return m_resultShown; }

private:
    template <typename Update>
    void UpdatePanel(Update update) {
        CAnalysisPassRunner* runner = &m_runner;
        IAnalysisPassHost* host = &m_host;
        QMetaObject::invokeMethod(
            runner,
            [runner, host, update = std::move(update)] {
                if (CProgressDualDlg* panel = host->ProgressPanel()) {
                    update(*panel);
                    emit runner->progressShown();
                }
            },
            Qt::QueuedConnection);
    }

    CAnalysisPassRunner& m_runner;
    IAnalysisPassHost& m_host;
    const CAnalysisSession& m_session;
    bool m_resultShown = false;
};

}  // namespace

CAnalysisPassRunner::CAnalysisPassRunner(IAnalysisPassHost& host, QObject* parent)
    : QObject(parent), m_host(host) {}

CAnalysisPassRunner::~CAnalysisPassRunner() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

bool CAnalysisPassRunner::Start(const std::string& path) {
    int idle = 0;
    if (!m_busy.compare_exchange_strong(idle, 1)) {
        return false;
    }
    m_host.EnableOpenButton(false);
    m_host.SetResultsText("");
    m_host.CreateProgressPanel();
    if (CProgressDualDlg* panel = m_host.ProgressPanel()) {
        ShowStep(*panel, 1, QString::fromLatin1(kAnalysisPassTitle), kAnalysisStageCount);
        ShowStep(*panel, 2, QString::fromLatin1(AnalysisStageText(AnalysisStage::Acquire)), 2);
    }
    // The previous worker cleared the busy flag at its end and touches nothing after it but
    // the message queue: joining it waits at most for its last posts.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_host.PrepareSession(m_session);
    try {
        m_worker = std::thread(&CAnalysisPassRunner::RunOnWorker, this, path);
    } catch (const std::system_error& error) {
        // No thread to run the pass: it ends as a pass whose file gave no image.
        AnalysisPassResult result;
        result.failure = error.what();
        {
            std::lock_guard lock(m_resultMutex);
            m_lastResult = result;
        }
        m_host.Poster().PostMessage(UM_DESTROY_PROGRESS);
        m_host.AnalysisLatchesClear();
        m_busy.store(0);
        m_host.Poster().PostMessage(UM_ANALYSIS_COMPLETE);
        QMetaObject::invokeMethod(
            this, [this] { emit passEnded(); }, Qt::QueuedConnection);
    }
    return true;
}

AnalysisPassResult CAnalysisPassRunner::LastResult() const {
    std::lock_guard lock(m_resultMutex);
    return m_lastResult;
}

void CAnalysisPassRunner::RunOnWorker(std::string path) {
    // Held for the whole pass: the focus view does not paint and the window does not close
    // while the session's images change.
    std::unique_lock paint(PaintMutex());
    PassForwarder forwarder(*this, m_host, m_session);
    IAnalysisPassHost* host = &m_host;
    m_session.SetExitCheck([host] { return host->ExitRequested(); });
    m_session.SetObserver(&forwarder);

    AnalysisPassResult result;
    try {
        result = m_session.RunAnalysisPass(path);
    } catch (const std::exception& error) {
        // Out of memory on a huge image, for one: the pass ends as one whose file gave no
        // image, so that the busy flag and the watcher's latches clear and the next image is
        // analysed.
        result = AnalysisPassResult{};
        try {
            result.failure = error.what();
        } catch (...) {
            result.failure.clear();
        }
    } catch (...) {
        result = AnalysisPassResult{};
    }
    m_session.SetObserver(nullptr);
    {
        std::lock_guard lock(m_resultMutex);
        m_lastResult = result;
    }
    if (result.outcome == AnalysisPassResult::Outcome::Stopped) {
        // The program is closing: nothing more is shown or posted, and the busy flag stays.
        return;
    }

    if (forwarder.ResultShown()) {
        QMetaObject::invokeMethod(
            this, [host] { host->RedrawView(); }, Qt::QueuedConnection);
    }
    m_host.Poster().PostMessage(UM_DESTROY_PROGRESS);
    m_host.AnalysisLatchesClear();
    m_busy.store(0);
    m_host.Poster().PostMessage(UM_ANALYSIS_COMPLETE);
    paint.unlock();
    QMetaObject::invokeMethod(
        this, [this] { emit passEnded(); }, Qt::QueuedConnection);
}

}  // namespace vexalo
