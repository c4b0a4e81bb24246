#pragma once

#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>

#include "analysis/FocusSequenceMode.h"
#include "display/CVoiceFeedback.h"
#include "platform/IMessageTarget.h"
#include "platform/VexaloMessages.h"
#include "settings/CConfigDialog.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTextBrowser;

namespace vexalo {

class CAnalysisDialog;
class CAnalysisPassRunner;
class CCaptureController;
class CCaptureWatcher;
class CConfigPanel;
class CFocusViewFrame;
class CFocusViewRenderer;
class CFolderDialog;
class CHelpWindow;
class CPanelDialog;
class CParfocalDialog;
class CProgressDualDlg;
class CPulsefocusDialog;
class CSelectDialog;
class CVexaloCmdLine;
class CViewDialog;
class CWindowAnalysisHost;
class CWindowCaptureHost;
class CWindowFocuserHost;
class CASCOMFocuser;
class CFocuserControl;
class CVXMFCButton;
class CVoiceFeedback;
class ISettingsStore;
struct VexaloSettings;

// The program's single top-level window. Its left column holds the seven tab buttons, the
// panel area with the one panel shown, and the "Vexalo" group with the QuickStart check box,
// About, Help, Exit and the analysis results box; its right side is the view area, where the
// focus view and the QuickStart text share one rectangle that grows and shrinks with the
// window.
//
// It owns every panel, the settings members, the progress panel and the state that lives
// longer than one message. Panels never act on each other: each user action reaches the main
// window as a message (SendMessage: a direct call; PostMessage: a queued event, also from other
// threads), and every message and command goes through one dispatcher, which reports it with
// messageDispatched before its handler runs.
//
// Life: construct, Create() (the window's controls and the ordered initialisation, which ends
// by posting the click of the Capture tab), DoModal() (show and run until EndDialog). Every
// way of closing ends in OnCancel: the Exit button, the close box, and the retry it posts while
// one of the paint, stack and speech mutexes is held elsewhere.
class CVexaloDlg : public QWidget, public IMessageTarget, private IConfigDialogOwner {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 102;
    // The timers of the main window.
    static constexpr int kPanelTimer = 0;   // 250 ms: panel polling
    static constexpr int kSpeechTimer = 1;  // 7500 ms: speech allowed again
    static constexpr int kWaitTimer = 2;    // WaitTime: end of the minimum wait
    static constexpr int kPanelTimerPeriodMs = 250;
    static constexpr int kSpeechTimerPeriodMs = 7500;
    // The face colour of the current tab's button.
    static constexpr QRgb kTabFaceColor = 0xFFE92427;  // RGB(233, 36, 39)
    // The bars of the progress panel.
    static constexpr QRgb kProgressBarColor = 0xFFC00000;  // RGB(192, 0, 0)
    // The tab identifiers in the order of the buttons.
    static constexpr int kTabIds[7] = {ids::kTabCapture, ids::kTabAnalysis, ids::kTabView,
                                       ids::kTabSelect,  ids::kTabFocuser,  ids::kTabParfocal,
                                       ids::kTabConfig};

    // The store and the command line must outlive the window.
    CVexaloDlg(ISettingsStore& store, const CVexaloCmdLine& commandLine, QWidget* parent = nullptr);
    ~CVexaloDlg() override;

    CVexaloDlg(const CVexaloDlg&) = delete;
    CVexaloDlg& operator=(const CVexaloDlg&) = delete;

    // Creates the controls and runs the initialisation, once. True when the window exists.
    bool Create();
    // Create() if needed, shows the window and runs until EndDialog; returns its result.
    int DoModal();
    // Ends the modal run with this result: hides the window and stops the timers.
    void EndDialog(int result);
    bool IsEnded() const { return m_ended; }
    int Result() const { return m_result; }

    // The message protocol.
    LResult SendMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) override;
    void PostMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) override;
    void SendCommand(int controlId) override;
    void PostCommand(int controlId) override;

    // Tabs and panels.
    void SelectPanel(int tabId);
    int CurrentTab() const { return m_currentTab; }
    CPanelDialog* CurrentPanel() const { return m_currentPanel; }
    CVXMFCButton* CurrentTabButton() const { return m_currentTabButton; }
    CPanelDialog* PanelForTab(int tabId) const;  // null for an unknown identifier
    CVXMFCButton* TabButton(int tabId) const;    // null for an unknown identifier
    CFolderDialog& FolderPanel() const { return *m_folderPanel; }
    CAnalysisDialog& AnalysisPanel() const { return *m_analysisPanel; }
    CViewDialog& ViewPanel() const { return *m_viewPanel; }
    CSelectDialog& SelectPanelDialog() const { return *m_selectPanel; }
    CPulsefocusDialog& FocuserPanel() const { return *m_focuserPanel; }
    CParfocalDialog& ParfocalPanel() const { return *m_parfocalPanel; }
    CConfigPanel& ConfigPanel() const { return *m_configPanel; }

    // The main window's own data exchange (the QuickStart check box and its flag); skipped
    // while one runs.
    bool UpdateData(bool saveAndValidate = true);
    bool InDataExchange() const { return m_exchangeDepth > 0; }
    // The values shown in the controls of the shown tab and of the main window into their
    // members (Pull), and the members back into those controls (Push).
    void PullFromControls();
    void PushToControls();

    // The progress panel over the results box: created when none exists, deleted by
    // UM_DESTROY_PROGRESS (and with the window).
    void CreateProgressPanel();
    CProgressDualDlg* ProgressPanel() const { return m_progressPanel; }

    // Timer 1 starts again with its full period; from any thread.
    void RestartSpeechTimer();
    // A new result is in the results box: its spoken form goes to the voice feedback, which
    // speaks it unless a result was spoken within the last 7.5 s.
    void SpeakResult(const std::string& spoken);
    CVoiceFeedback& Voice() const { return *m_voice; }

    // The focuser: its binding, and the link, moves and sequences on top of it. The sequence
    // mode and calibration pass are handed to each analysis pass as it starts.
    CASCOMFocuser& Focuser() const { return *m_focuser; }
    CFocuserControl& FocuserControl() const { return *m_focuserControl; }
    void SetFocusSequence(FocusSequenceMode mode, int calibrationPass);
    FocusSequenceMode SequenceMode() const { return m_sequenceMode; }
    int CalibrationPass() const { return m_calibrationPass; }
    const QTimer& Timer(int timerId) const;

    // Controls of the main window.
    CFocusViewFrame* FocusView() const { return m_focusView; }
    // The estimate's name the last analysis drawing of the focus view showed ("" the zone fit).
    const std::string& FocusViewEstimateLabel() const { return m_focusViewEstimateLabel; }
    // The reason the last drawing of the focus view gave for showing no reading; empty with one.
    const std::string& FocusViewRefusal() const { return m_focusViewRefusal; }
    QTextBrowser* QuickStartText() const { return m_quickStartText; }
    QPlainTextEdit* ResultsBox() const { return m_resultsBox; }
    CVXMFCButton* QuickStartCheck() const { return m_quickStartCheck; }
    QStackedWidget* PanelArea() const { return m_panelArea; }

    // State the other parts of the program read and set.
    // Safe from any thread.
    bool ExitRequested() const { return m_exitRequested.load() != 0; }
    // An analysis pass runs.
    bool AnalysisBusy() const;
    bool AlignPending() const { return m_alignPending != 0; }
    // How often Align was pressed; a pass clears the pending alignment only when no press came
    // after it started.
    int AlignRequests() const { return m_alignRequests; }
    void ClearAlignPending() { m_alignPending = 0; }
    bool ZonesRebuild() const { return m_zonesRebuild != 0; }
    void SetZonesRebuild(bool rebuild) { m_zonesRebuild = rebuild ? 1 : 0; }
    bool SpeechAllowed() const { return m_voice->SpeechAllowed(); }
    void SetSpeechAllowed(bool allowed) { m_voice->SetSpeechAllowed(allowed); }
    bool WaitTimerRunning() const { return m_waitTimerRunning != 0; }
    bool QuickStartOn() const { return m_quickStartOn != 0; }
    const std::string& CurrentImagePath() const { return m_currentImagePath; }
    const std::string& FocuserId() const { return m_focuserId; }
    const CVexaloCmdLine& CommandLine() const { return m_commandLine; }
    ISettingsStore& Store() const { return m_store; }

    // The capture watcher, its controller and the analysis passes.
    CCaptureWatcher& Watcher() const { return *m_watcher; }
    CCaptureController& CaptureController() const { return *m_captureController; }
    CAnalysisPassRunner& AnalysisRunner() const { return *m_analysisRunner; }
    // One analysis pass of the file (the current image path); when a pass runs, the file is
    // analysed as soon as it has ended.
    void RunAnalysisPass(const std::string& path);

    // The members as one configuration, and a configuration into the members.
    VexaloSettings CollectSettings() const;
    void ApplySettings(const VexaloSettings& settings);

signals:
    // Every message and command, sent or posted, just before its handler runs; a command has
    // the message kCommandMessage and the control identifier as wParam.
    void messageDispatched(int message, quintptr wParam, qintptr lParam);
    // After each data exchange of the main window, with its direction.
    void dataExchanged(bool saveAndValidate);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // IConfigDialogOwner: the Configuration tab's requests, as the messages they stand for.
    void LoadSettings() override;
    void SaveSettings() override;
    void ShowHelp(int command, const std::string& topic) override;

    void CreateControls();
    CVXMFCButton* AddButton(int id, const QString& text, int x, int y, int width, int height);
    void OnInitDialog();
    void SetButtonStyles();
    void CreateToolTips();
    LResult Dispatch(int message, WParam wParam, LParam lParam);
    void OnCommand(int controlId);
    void OnCancel();
    void OnAbout();
    void PostQuitMessage();
    void PanelWindowFailed();
    // After the Analysis tab button: its QuickStart tip, the first time only.
    void ShowReverseDirectionTip();

    // Timers.
    void OnPanelTimer();
    void OnSpeechTimer();
    void OnWaitTimer();
    void StartWaitTimer();

    void BeginWaitCursor();
    void EndWaitCursor();
    // The focus view: the analysis view, or the star-selection view while the Star Selection
    // tab is current; nothing while the paint mutex stays busy for 100 ms or no analysed image
    // exists. rect is the view's drawing area in its own coordinates.
    void PaintFocusView(QPainter& painter, const QRect& rect);
    // A click in the focus view (its own coordinates) while the Star Selection tab is current.
    void SelectStarAt(const QPoint& position);

    // Message handlers, one per message.
    LResult SaveActiveConfiguration();
    LResult LoadActiveConfiguration();
    LResult OnAnalyseSingleImage(WParam wParam, LParam lParam);
    LResult OnRedrawView(WParam wParam, LParam lParam);
    LResult OnApplyCaptureSetup(WParam wParam, LParam lParam);
    LResult OnDetectCaptureMode(WParam wParam, LParam lParam);
    LResult OnCancelDetection(WParam wParam, LParam lParam);
    LResult OnAlignMask(WParam wParam, LParam lParam);
    LResult OnAnalysisComplete(WParam wParam, LParam lParam);
    LResult OnApplyDeleteImages(WParam wParam, LParam lParam);
    LResult OnZonesChanged(WParam wParam, LParam lParam);
    LResult OnDetectMask(WParam wParam, LParam lParam);
    LResult OnQueryAlignPending(WParam wParam, LParam lParam);
    LResult OnFocuserMove(WParam wParam, LParam lParam);
    LResult OnFocuserStepIn(WParam wParam, LParam lParam);
    LResult OnFocuserStepOut(WParam wParam, LParam lParam);
    LResult OnMessageBox(WParam wParam, LParam lParam);
    LResult OnShowQuickStart(WParam wParam, LParam lParam);
    LResult OnShowHelp(WParam wParam, LParam lParam);
    LResult OnDestroyProgress(WParam wParam, LParam lParam);
    LResult OnFocuserLink(WParam wParam, LParam lParam);
    LResult OnFocuserUnlink(WParam wParam, LParam lParam);
    LResult OnFocuserCalibrate(WParam wParam, LParam lParam);
    LResult OnFocuserAutofocus(WParam wParam, LParam lParam);
    LResult OnFocuserHalt(WParam wParam, LParam lParam);
    LResult OnFocuserGetMode(WParam wParam, LParam lParam);
    LResult OnFocuserIsMoving(WParam wParam, LParam lParam);
    LResult OnGetFocusError(WParam wParam, LParam lParam);
    LResult OnMaskTypeChanged(WParam wParam, LParam lParam);
    LResult OnDetectionComplete(WParam wParam, LParam lParam);
    LResult OnDetectionProgress(WParam wParam, LParam lParam);
    LResult OnImageReady(WParam wParam, LParam lParam);
    LResult OnCaptureFolderLost(WParam wParam, LParam lParam);
    void OnAnalysisPassEnded();

    ISettingsStore& m_store;
    const CVexaloCmdLine& m_commandLine;

    // Buttons and controls.
    CVXMFCButton* m_tabButtons[7] = {};
    CVXMFCButton* m_aboutButton = nullptr;
    CVXMFCButton* m_helpButton = nullptr;
    CVXMFCButton* m_exitButton = nullptr;
    CVXMFCButton* m_quickStartCheck = nullptr;
    QStackedWidget* m_panelArea = nullptr;
    QPlainTextEdit* m_resultsBox = nullptr;
    QLabel* m_resultsLabel = nullptr;
    QTextBrowser* m_quickStartText = nullptr;
    CFocusViewFrame* m_focusView = nullptr;

    // The seven panels, in the order of their tabs.
    CFolderDialog* m_folderPanel = nullptr;
    CAnalysisDialog* m_analysisPanel = nullptr;
    CViewDialog* m_viewPanel = nullptr;
    CSelectDialog* m_selectPanel = nullptr;
    CPulsefocusDialog* m_focuserPanel = nullptr;
    CParfocalDialog* m_parfocalPanel = nullptr;
    CConfigPanel* m_configPanel = nullptr;

    CPanelDialog* m_currentPanel = nullptr;
    int m_currentTab = -1;
    CVXMFCButton* m_currentTabButton = nullptr;
    CProgressDualDlg* m_progressPanel = nullptr;

    QTimer m_timers[3];
    QEventLoop m_modalLoop;
    bool m_created = false;
    bool m_ended = false;
    int m_result = 0;
    int m_exchangeDepth = 0;
    int m_waitCursors = 0;

    // The capture watcher and the analysis passes; made with the window, ended before it.
    std::unique_ptr<CCaptureWatcher> m_watcher;
    std::unique_ptr<CWindowCaptureHost> m_captureHost;
    std::unique_ptr<CCaptureController> m_captureController;
    std::unique_ptr<CWindowAnalysisHost> m_analysisHost;
    CAnalysisPassRunner* m_analysisRunner = nullptr;
    std::string m_pendingImagePath;  // a complete image that came during a pass
    int m_alignRequests = 0;

    // The focus view's drawing and the image it draws into (kept between paints).
    std::unique_ptr<CFocusViewRenderer> m_focusViewRenderer;
    std::string m_focusViewEstimateLabel;
    std::string m_focusViewRefusal;
    // The voice; its engine is created during the initialisation.
    std::unique_ptr<CVoiceFeedback> m_voice;
    std::unique_ptr<CASCOMFocuser> m_focuser;
    std::unique_ptr<CWindowFocuserHost> m_focuserHost;
    std::unique_ptr<CFocuserControl> m_focuserControl;
    FocusSequenceMode m_sequenceMode = FocusSequenceMode::Idle;
    int m_calibrationPass = 0;
    QImage m_focusViewImage;

    // The help window, made at the first help request that finds its topic; a top-level window
    // without a parent, destroyed with the main window.
    std::unique_ptr<CHelpWindow> m_helpWindow;

    std::string m_currentImagePath;
    std::string m_focuserId;  // the focuser driver identifier (setting Focuser)
    std::atomic<int> m_exitRequested{0};
    int m_waitTimerRunning = 0;
    int m_alignPending = 0;
    int m_zonesRebuild = 1;
    int m_quickStartOn = 1;
    // The QuickStart tips shown in this run.
    int m_tipMaskTypeShown = 0;
    int m_tipReverseDirectionShown = 0;
};

}  // namespace vexalo
