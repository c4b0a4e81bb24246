#pragma once

#include <QObject>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/CAnalysisSession.h"
#include "platform/IMessagePoster.h"

namespace vexalo {

class CProgressDualDlg;

// What an analysis pass needs from the main window. Every call is made on the user-interface
// thread unless it says otherwise.
class IAnalysisPassHost {
public:
    virtual ~IAnalysisPassHost() = default;
    // Where the end-of-pass messages go (UM_DESTROY_PROGRESS, UM_ANALYSIS_COMPLETE); any thread.
    virtual IMessagePoster& Poster() = 0;
    // The first close request was made; any thread.
    virtual bool ExitRequested() const = 0;
    // The progress panel over the results box: made when none exists; null when there is none.
    virtual void CreateProgressPanel() = 0;
    virtual CProgressDualDlg* ProgressPanel() = 0;
    virtual void SetResultsText(const std::string& text) = 0;
    // The Image Capture tab's Open button (when its window exists).
    virtual void EnableOpenButton(bool enable) = 0;
    // The settings of the panels into the session, just before a pass starts.
    virtual void PrepareSession(CAnalysisSession& session) = 0;
    // The capture watcher's analysis and speech latches clear; any thread.
    virtual void AnalysisLatchesClear() = 0;
    // The focus view draws the new result (the UM_REDRAW_VIEW handler).
    virtual void RedrawView() = 0;
    // The spoken form of the result (the voice).
    virtual void SpeakResult(const std::string& spoken) = 0;
};

// Runs one analysis pass at a time for the main window: the stages of CAnalysisSession (the
// same code path as `vexalo-cli analyse`) on a worker thread, so that the window repaints and
// Exit works during a long pass, with the pass serialised as the window expects. The worker
// holds the paint mutex for the whole pass; the progress panel's bars, the results box and the
// view are updated on the user-interface thread through queued calls, in the order the pass
// makes them, and the pass ends by posting UM_DESTROY_PROGRESS, then UM_ANALYSIS_COMPLETE.
class CAnalysisPassRunner : public QObject {
    Q_OBJECT

public:
    explicit CAnalysisPassRunner(IAnalysisPassHost& host, QObject* parent = nullptr);
    // Waits for a running pass (it stops at its next check once the exit flag is set).
    ~CAnalysisPassRunner() override;

    // Starts a pass of the file; false (and nothing happens) while one runs.
    bool Start(const std::string& path);
    // A pass runs: from Start until the end-of-pass messages are posted (it stays set after a
    // pass stopped by the exit request).
    bool Busy() const { return m_busy.load() != 0; }
    // The session; read it only while no pass runs, or holding the paint mutex.
    CAnalysisSession& Session() { return m_session; }
    const CAnalysisSession& Session() const { return m_session; }
    // The outcome of the last pass that ended.
    AnalysisPassResult LastResult() const;

signals:
    // On the user-interface thread, after the end-of-pass messages were posted.
    void passEnded();
    // On the user-interface thread, after the pass changed the progress panel (a stage began,
    // a bar stepped); not when there is no panel.
    void progressShown();

private:
    void RunOnWorker(std::string path);

    IAnalysisPassHost& m_host;
    CAnalysisSession m_session;
    std::thread m_worker;
    std::atomic<int> m_busy{0};
    mutable std::mutex m_resultMutex;  // guards m_lastResult, written by the worker
    AnalysisPassResult m_lastResult;
};

}  // namespace vexalo
