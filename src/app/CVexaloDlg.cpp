#include "app/CVexaloDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBrowser>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "analysis/CAnalysisSession.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "analysis/ui/CSelectDialog.h"
#include "app/CAboutDlg.h"
#include "app/CConfigPanel.h"
#include "app/CFocusViewFrame.h"
#include "app/CVexaloCmdLine.h"
#include "app/CWindowAnalysisHost.h"
#include "app/CWindowCaptureHost.h"
#include "app/CWindowFocuserHost.h"
#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "capture/CFolderDialog.h"
#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/PanelKeyFilter.h"
#include "controls/ToolTips.h"
#include "display/CFocusViewRenderer.h"
#include "display/CHelpWindow.h"
#include "display/CViewDialog.h"
#include "display/CVoiceFeedback.h"
#include "display/HelpLocation.h"
#include "display/QuickStartText.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CPulsefocusDialog.h"
#include "focuser/FocuserChooser.h"
#include "parfocal/CParfocalDialog.h"
#include "platform/CProgressDualDlg.h"
#include "platform/CSpeechEngine.h"
#include "platform/DialogUnits.h"
#include "platform/MessageBoxes.h"
#include "platform/ShellMutexes.h"
#include "resources/StringTable.h"
#include "resources/VexaloImages.h"
#include "settings/Configurations.h"
#include "settings/VexaloSettings.h"

namespace vexalo {

namespace {

using namespace std::chrono_literals;

// How long the close waits for each of the paint, stack and speech mutexes.
constexpr auto kCloseLockWait = 50ms;
// How long a paint of the focus view (and a star selection) waits for the paint mutex.
constexpr auto kPaintLockWait = 100ms;

struct TabDescription {
    int id;
    const char* caption;
    int image;
};

// The tab buttons from left to right, 56 dialog units apart.
constexpr TabDescription kTabs[7] = {
    {ids::kTabCapture, "Capture", ImageId::kTabCapture},
    {ids::kTabAnalysis, "Analysis", ImageId::kTabAnalysis},
    {ids::kTabView, "View", ImageId::kTabView},
    {ids::kTabSelect, "Select", ImageId::kTabSelect},
    {ids::kTabFocuser, "Focuser", ImageId::kTabFocuser},
    {ids::kTabParfocal, "Parfocal", ImageId::kTabParfocal},
    {ids::kTabConfig, "Config.", ImageId::kTabConfig},
};

constexpr const char* kMainHelpTopic = "default.html";

}  // namespace

CVexaloDlg::CVexaloDlg(ISettingsStore& store, const CVexaloCmdLine& commandLine, QWidget* parent)
    : QWidget(parent), m_store(store), m_commandLine(commandLine) {
    setObjectName(QString::number(kTemplateId));
    RegisterVexaloImages();
    // The panels exist with the window; their own windows are made when their tab is first
    // shown.
    m_folderPanel = new CFolderDialog(this);
    m_analysisPanel = new CAnalysisDialog(this);
    m_viewPanel = new CViewDialog(this);
    m_selectPanel = new CSelectDialog(this);
    m_focuserPanel = new CPulsefocusDialog(this);
    m_parfocalPanel = new CParfocalDialog(this);
    m_configPanel = new CConfigPanel(m_store, *this, this);

    // The capture watcher with the command line's options, and the analysis passes.
    WatchOptions watch;
    watch.addedOnly = m_commandLine.m_bAddedOnly != 0;
    watch.notifyFilter = m_commandLine.m_bWatchLastWrite != 0
                             ? kDefaultNotifyFilter
                             : (kDefaultNotifyFilter & ~kNotifyLastWrite);
    watch.namePattern = m_commandLine.m_strNamePattern;
    m_watcher = std::make_unique<CCaptureWatcher>();
    m_captureHost = std::make_unique<CWindowCaptureHost>(*this);
    m_captureController =
        std::make_unique<CCaptureController>(*m_captureHost, *m_watcher, std::move(watch));
    m_analysisHost = std::make_unique<CWindowAnalysisHost>(*this);
    m_analysisRunner = new CAnalysisPassRunner(*m_analysisHost, this);
    connect(m_analysisRunner, &CAnalysisPassRunner::passEnded, this,
            &CVexaloDlg::OnAnalysisPassEnded);

    // The voice's throttle: a spoken result restarts timer 1 from the result thread, and the
    // speech thread clears the watcher's speech latch once it has spoken.
    CVoiceFeedback::Hooks voiceHooks;
    voiceHooks.restartTimer = [this] { RestartSpeechTimer(); };
    voiceHooks.clearSpeechLatch = [this] { m_captureController->SpeechEnded(); };
    m_voice = std::make_unique<CVoiceFeedback>(std::move(voiceHooks));

    m_focuser = std::make_unique<CASCOMFocuser>();
    m_focuserHost = std::make_unique<CWindowFocuserHost>(*this, *m_focuser);
    // Through the host's watch, so that a focuser lost while linked unlinks the tab.
    m_focuserControl =
        std::make_unique<CFocuserControl>(m_focuserHost->Operations(), *m_focuserHost);

    m_timers[kPanelTimer].setInterval(kPanelTimerPeriodMs);
    m_timers[kSpeechTimer].setInterval(kSpeechTimerPeriodMs);
    // Precise, so that the voice is allowed again after 7.5 s and not up to 5 % earlier.
    m_timers[kSpeechTimer].setTimerType(Qt::PreciseTimer);
    m_timers[kWaitTimer].setSingleShot(false);
    connect(&m_timers[kPanelTimer], &QTimer::timeout, this, &CVexaloDlg::OnPanelTimer);
    connect(&m_timers[kSpeechTimer], &QTimer::timeout, this, &CVexaloDlg::OnSpeechTimer);
    connect(&m_timers[kWaitTimer], &QTimer::timeout, this, &CVexaloDlg::OnWaitTimer);
}

CVexaloDlg::~CVexaloDlg() {
    // The threads first, so that nothing posts to a window being destroyed: the analysis pass
    // ends (it stops at its next check once the close was requested), then the watcher thread.
    delete m_analysisRunner;
    m_analysisRunner = nullptr;
    // The focuser's driver lets go of its device and its server.
    m_focuser->InvokeMethod("Dispose");
    m_focuser->Release();
    // The result threads of the voice use the capture controller; the engine goes with them.
    m_voice.reset();
    m_captureController.reset();
    m_watcher.reset();
    for (QTimer& timer : m_timers) {
        timer.stop();
    }
    while (m_waitCursors > 0) {
        EndWaitCursor();
    }
    // The progress panel first, then the QuickStart text box and the panels in the reverse
    // order of their construction (the Configuration tab stores its list as it goes); the
    // buttons go last, with the window.
    delete m_progressPanel;
    m_progressPanel = nullptr;
    delete m_quickStartText;
    m_quickStartText = nullptr;
    m_currentPanel = nullptr;
    CPanelDialog* panels[] = {m_configPanel, m_parfocalPanel, m_focuserPanel, m_selectPanel,
                              m_viewPanel,   m_analysisPanel, m_folderPanel};
    for (CPanelDialog* panel : panels) {
        delete panel;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and the ordered initialisation

bool CVexaloDlg::Create() {
    if (!m_created) {
        m_created = true;
        OnInitDialog();
    }
    return true;
}

void CVexaloDlg::OnInitDialog() {
    // 1. The controls.
    CreateControls();
    // 2. The title. (The About item of the system menu has no counterpart here: Qt reaches no
    // window's system menu; the About button stays the way to the box.)
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    // 4. The program icon.
    setWindowIcon(ProgramIcon());
    // 5. The active configuration into all panels and the main window; its last step applies
    // the capture setup.
    SendMessage(UM_LOAD_SETTINGS);
    // 6. Button images and styles; the QuickStart check box from its flag.
    SetButtonStyles();
    m_quickStartCheck->SetCheck(m_quickStartOn != 0 ? CVXMFCButton::kChecked
                                                    : CVXMFCButton::kUnchecked);
    // 7. The QuickStart text takes the view area until the first image is drawn.
    m_focusView->hide();
    m_quickStartText->show();
    // 8. The Capture tab becomes the first panel once the initialisation is over.
    PostCommand(ids::kTabCapture);
    // 9. The voice; without an engine the program runs silently. With voice feedback on it
    // welcomes the user.
    m_voice->SetVoice(CreateSpeechEngine());
    if (m_voice->HasVoice() && m_analysisPanel->m_voiceFeedback != 0) {
        BeginWaitCursor();
        m_voice->Welcome(true);
        EndWaitCursor();
    }
    // 10. The capture setup once more.
    SendMessage(UM_APPLY_CAPTURE_SETUP, 0);
    // 11. A capture folder is set: the capture-mode detection starts with the message loop.
    if (!m_folderPanel->m_captureFolder.empty()) {
        PostMessage(UM_DETECT_CAPTURE_MODE);
    }
    // 12. Timer 0.
    m_timers[kPanelTimer].start(kPanelTimerPeriodMs);
    // 13. The first QuickStart tip and the QuickStart text.
    PostMessage(UM_SHOW_QUICKSTART);
    // 14. Tooltips.
    CreateToolTips();
    // 15. About is the default button.
    m_aboutButton->setDefault(true);
}

CVXMFCButton* CVexaloDlg::AddButton(int id, const QString& text, int x, int y, int width,
                                    int height) {
    auto* button = new CVXMFCButton(this);
    button->setText(text);
    button->setObjectName(QString::number(id));
    button->setGeometry(DialogUnits(font()).Rect(x, y, width, height));
    connect(button, &QAbstractButton::clicked, this, [this, id] { SendCommand(id); });
    return button;
}

void CVexaloDlg::CreateControls() {
    const DialogUnits units(font());
    resize(units.Rect(0, 0, 521, 351).size());

    for (int i = 0; i < 7; ++i) {
        m_tabButtons[i] =
            AddButton(kTabs[i].id, QString::fromLatin1(kTabs[i].caption), 12 + 56 * i, 2, 52, 16);
    }
    auto* separator = new QFrame(this);
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(units.Rect(7, 20, 405, 3));

    m_panelArea = new QStackedWidget(this);
    m_panelArea->setObjectName(QString::number(ids::kPanelArea));
    m_panelArea->setGeometry(units.Rect(0, 24, 183, 222));

    auto* group = new QGroupBox(QStringLiteral("Vexalo"), this);
    group->setGeometry(units.Rect(7, 247, 175, 97));
    m_quickStartCheck = new CVXMFCButton(QStringLiteral("QuickStart tips"),
                                         CVXMFCButton::Style::AutoCheckBox, this);
    m_quickStartCheck->setObjectName(QString::number(ids::kQuickStartCheck));
    m_quickStartCheck->setGeometry(units.Rect(21, 257, 154, 13));
    connect(m_quickStartCheck, &QAbstractButton::clicked, this,
            [this] { SendCommand(ids::kQuickStartCheck); });
    m_aboutButton = AddButton(ids::kAbout, QStringLiteral("About"), 12, 275, 52, 16);
    m_helpButton = AddButton(ids::kHelp, QStringLiteral("Help"), 68, 275, 52, 16);
    m_exitButton = AddButton(ids::kExit, QStringLiteral("E&xit"), 124, 275, 52, 16);
    m_resultsLabel = new QLabel(QStringLiteral("Vexalo analysis results:"), this);
    m_resultsLabel->setGeometry(units.Rect(21, 293, 87, 8));
    m_resultsBox = new QPlainTextEdit(this);
    m_resultsBox->setObjectName(QString::number(ids::kResultsBox));
    m_resultsBox->setReadOnly(true);
    m_resultsBox->setGeometry(units.Rect(12, 304, 165, 38));

    m_quickStartText = new QTextBrowser(this);
    m_quickStartText->setObjectName(QString::number(ids::kQuickStartText));
    m_quickStartText->setReadOnly(true);
    m_quickStartText->setOpenLinks(false);
    m_quickStartText->setGeometry(units.Rect(190, 26, 323, 317));
    m_focusView = new CFocusViewFrame(this);
    m_focusView->setObjectName(QString::number(ids::kFocusView));
    m_focusView->setGeometry(units.Rect(190, 26, 323, 317));
    m_focusView->SetPainter(
        [this](QPainter& painter, const QRect& rect) { PaintFocusView(painter, rect); });
    connect(m_focusView, &CFocusViewFrame::leftButtonPressed, this, [this](const QPoint& at) {
        if (m_currentTab == ids::kTabSelect) {
            SelectStarAt(at);
        }
    });

    // Escape, Cancel and Enter are swallowed on the window's own controls; the panels inside it
    // have their own key filter.
    CPanelKeyFilter::Install(this, CPanelKeyFilter::Mode::MainWindow);
}

void CVexaloDlg::SetButtonStyles() {
    m_quickStartCheck->SetFlatStyle(CVXMFCButton::FlatStyle::NoBorder);
    m_quickStartCheck->SetImage(ImageId::kCheckOff);
    m_quickStartCheck->SetCheckedImage(ImageId::kCheckOn);
    const std::pair<CVXMFCButton*, int> pushButtons[] = {{m_aboutButton, ImageId::kAbout},
                                                         {m_helpButton, ImageId::kHelp},
                                                         {m_exitButton, ImageId::kExit}};
    for (const auto& [button, image] : pushButtons) {
        button->SetFlatStyle(CVXMFCButton::FlatStyle::SemiFlat);
        button->SetDrawFocus(false);
        button->SetImage(image);
        button->SetImageTextGap(0);
    }
    for (int i = 0; i < 7; ++i) {
        CVXMFCButton* tab = m_tabButtons[i];
        tab->SetFlatStyle(CVXMFCButton::FlatStyle::Flat);
        tab->SetImage(kTabs[i].image);
        tab->SetImageTextGap(0);
        tab->SetFaceColor(QColor::fromRgb(kTabFaceColor));
        tab->SetTransparent(tab != m_currentTabButton);
    }
}

void CVexaloDlg::CreateToolTips() {
    SetToolTip(m_helpButton, QStringLiteral("Help for Vexalo Analysis Software"));
    SetToolTip(m_quickStartCheck, QStringLiteral("Show or hide the QuickStart tips"));
    SetToolTip(m_aboutButton, QStringLiteral("Information about Vexalo Analysis Software"));
    SetToolTip(m_exitButton, QStringLiteral("Exit the Vexalo Analysis Software"));
    SetToolTip(m_resultsBox, QStringLiteral("Focus analysis results"));
    SetToolTip(m_focusView, QStringLiteral("Image of the diffraction pattern and analysis zones"));
    // Each tab button names its panel by the panel's title ("Config." shows "Configuration").
    for (int i = 0; i < 7; ++i) {
        SetToolTip(m_tabButtons[i], LoadVexaloString(kTabs[i].id));
    }
}

int CVexaloDlg::DoModal() {
    Create();
    if (!m_ended) {
        show();
        m_modalLoop.exec();
    }
    return m_result;
}

void CVexaloDlg::EndDialog(int result) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_result = result;
    for (QTimer& timer : m_timers) {
        timer.stop();
    }
    hide();
    if (m_modalLoop.isRunning()) {
        m_modalLoop.exit(result);
    }
}

void CVexaloDlg::PostQuitMessage() {
    QMetaObject::invokeMethod(
        this, [this] { EndDialog(0); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// The message protocol

LResult CVexaloDlg::SendMessage(UserMessage message, WParam wParam, LParam lParam) {
    emit messageDispatched(message, wParam, lParam);
    return Dispatch(message, wParam, lParam);
}

void CVexaloDlg::PostMessage(UserMessage message, WParam wParam, LParam lParam) {
    QCoreApplication::postEvent(this, new CWindowMessageEvent(message, wParam, lParam));
}

void CVexaloDlg::SendCommand(int controlId) {
    emit messageDispatched(kCommandMessage, static_cast<WParam>(controlId), 0);
    OnCommand(controlId);
}

void CVexaloDlg::PostCommand(int controlId) {
    QCoreApplication::postEvent(
        this, new CWindowMessageEvent(kCommandMessage, static_cast<WParam>(controlId), 0));
}

bool CVexaloDlg::event(QEvent* event) {
    if (event->type() == CWindowMessageEvent::Type()) {
        const auto* message = static_cast<CWindowMessageEvent*>(event);
        if (message->Message() == kCommandMessage) {
            SendCommand(static_cast<int>(message->WParameter()));
        } else {
            SendMessage(static_cast<UserMessage>(message->Message()), message->WParameter(),
                        message->LParameter());
        }
        return true;
    }
    return QWidget::event(event);
}

LResult CVexaloDlg::Dispatch(int message, WParam wParam, LParam lParam) {
    switch (message) {
        case UM_SAVE_SETTINGS:
            return SaveActiveConfiguration();
        case UM_LOAD_SETTINGS:
            return LoadActiveConfiguration();
        case UM_ANALYSE_SINGLE_IMAGE:
            return OnAnalyseSingleImage(wParam, lParam);
        case UM_REDRAW_VIEW:
            return OnRedrawView(wParam, lParam);
        case UM_APPLY_CAPTURE_SETUP:
            return OnApplyCaptureSetup(wParam, lParam);
        case UM_DETECT_CAPTURE_MODE:
            return OnDetectCaptureMode(wParam, lParam);
        case UM_CANCEL_DETECTION:
            return OnCancelDetection(wParam, lParam);
        case UM_ALIGN_MASK:
            return OnAlignMask(wParam, lParam);
        case UM_ANALYSIS_COMPLETE:
            return OnAnalysisComplete(wParam, lParam);
        case UM_APPLY_DELETE_IMAGES:
            return OnApplyDeleteImages(wParam, lParam);
        case UM_ZONES_CHANGED:
            return OnZonesChanged(wParam, lParam);
        case UM_DETECT_MASK:
            return OnDetectMask(wParam, lParam);
        case UM_QUERY_ALIGN_PENDING:
            return OnQueryAlignPending(wParam, lParam);
        case UM_FOCUSER_MOVE:
            return OnFocuserMove(wParam, lParam);
        case UM_FOCUSER_STEP_IN:
            return OnFocuserStepIn(wParam, lParam);
        case UM_FOCUSER_STEP_OUT:
            return OnFocuserStepOut(wParam, lParam);
        case UM_MESSAGE_BOX:
            return OnMessageBox(wParam, lParam);
        case UM_SHOW_QUICKSTART:
            return OnShowQuickStart(wParam, lParam);
        case UM_SHOW_HELP:
            return OnShowHelp(wParam, lParam);
        case UM_DESTROY_PROGRESS:
            return OnDestroyProgress(wParam, lParam);
        case UM_FOCUSER_LINK:
            return OnFocuserLink(wParam, lParam);
        case UM_FOCUSER_UNLINK:
            return OnFocuserUnlink(wParam, lParam);
        case UM_FOCUSER_CALIBRATE:
            return OnFocuserCalibrate(wParam, lParam);
        case UM_FOCUSER_AUTOFOCUS:
            return OnFocuserAutofocus(wParam, lParam);
        case UM_FOCUSER_HALT:
            return OnFocuserHalt(wParam, lParam);
        case UM_FOCUSER_GET_MODE:
            return OnFocuserGetMode(wParam, lParam);
        case UM_FOCUSER_IS_MOVING:
            return OnFocuserIsMoving(wParam, lParam);
        case UM_GET_FOCUS_ERROR:
            return OnGetFocusError(wParam, lParam);
        case UM_MASK_TYPE_CHANGED:
            return OnMaskTypeChanged(wParam, lParam);
        case UM_DETECTION_COMPLETE:
            return OnDetectionComplete(wParam, lParam);
        case UM_DETECTION_PROGRESS:
            return OnDetectionProgress(wParam, lParam);
        case UM_IMAGE_READY:
            return OnImageReady(wParam, lParam);
        case UM_CAPTURE_FOLDER_LOST:
            return OnCaptureFolderLost(wParam, lParam);
        default:
            return 0;
    }
}

void CVexaloDlg::OnCommand(int controlId) {
    switch (controlId) {
        case ids::kAbout:
            OnAbout();
            return;
        case ids::kHelp:
            SendMessage(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kMainHelpTopic));
            return;
        case ids::kQuickStartCheck:
            UpdateData(true);
            return;
        case ids::kExit:
            OnCancel();
            return;
        default:
            break;
    }
    for (const TabDescription& tab : kTabs) {
        if (tab.id == controlId) {
            SelectPanel(controlId);
            if (controlId == ids::kTabAnalysis && m_currentPanel == m_analysisPanel) {
                ShowReverseDirectionTip();
            }
            return;
        }
    }
}

void CVexaloDlg::OnAbout() {
    CAboutDlg about(QString::fromStdString(m_voice->VoiceDescription()), this);
    about.exec();
}

// ---------------------------------------------------------------------------------------------
// Tabs and panels

CPanelDialog* CVexaloDlg::PanelForTab(int tabId) const {
    switch (tabId) {
        case ids::kTabCapture:
            return m_folderPanel;
        case ids::kTabAnalysis:
            return m_analysisPanel;
        case ids::kTabView:
            return m_viewPanel;
        case ids::kTabSelect:
            return m_selectPanel;
        case ids::kTabFocuser:
            return m_focuserPanel;
        case ids::kTabParfocal:
            return m_parfocalPanel;
        case ids::kTabConfig:
            return m_configPanel;
        default:
            return nullptr;
    }
}

CVXMFCButton* CVexaloDlg::TabButton(int tabId) const {
    for (int i = 0; i < 7; ++i) {
        if (kTabs[i].id == tabId) {
            return m_tabButtons[i];
        }
    }
    return nullptr;
}

void CVexaloDlg::SelectPanel(int tabId) {
    if (m_currentTabButton != nullptr) {
        m_currentTabButton->SetTransparent(true);
    }
    // An identifier that names no tab selects the Image Capture tab, and the title follows it.
    if (PanelForTab(tabId) == nullptr) {
        tabId = ids::kTabCapture;
    }
    m_currentTab = tabId;

    CPanelDialog* previous = m_currentPanel;
    if (previous != nullptr && previous->HasWindow()) {
        previous->UpdateData(true);
        UpdateData(true);
        previous->hide();
    }

    CPanelDialog* panel = PanelForTab(tabId);
    CVXMFCButton* button = TabButton(tabId);
    if (!panel->HasWindow()) {
        if (!panel->Create(m_panelArea)) {
            PanelWindowFailed();
            return;
        }
        m_panelArea->addWidget(panel);
    }
    panel->UpdateData(false);
    UpdateData(false);
    m_panelArea->setCurrentWidget(panel);
    panel->show();
    m_currentPanel = panel;

    button->SetTransparent(false);
    m_currentTabButton = button;

    setWindowTitle(QString::fromUtf8(kProgramTitle) + QStringLiteral(" - ") +
                   LoadVexaloString(tabId));

    // The focus view draws differently for the star selection.
    if (panel != previous && (panel == m_selectPanel || previous == m_selectPanel)) {
        PostMessage(UM_REDRAW_VIEW);
    }
}

void CVexaloDlg::PanelWindowFailed() {
    ShowMessageBox(this, QString::fromUtf8(kMessageBoxCaption),
                   QString::fromUtf8(kWindowResourceFailure), kBoxIconStop);
    PostQuitMessage();
}

bool CVexaloDlg::UpdateData(bool saveAndValidate) {
    if (m_exchangeDepth > 0 || m_quickStartCheck == nullptr) {
        return false;
    }
    ++m_exchangeDepth;
    if (saveAndValidate) {
        m_quickStartOn = m_quickStartCheck->GetCheck() == CVXMFCButton::kChecked ? 1 : 0;
    } else {
        m_quickStartCheck->SetCheck(m_quickStartOn != 0 ? CVXMFCButton::kChecked
                                                        : CVXMFCButton::kUnchecked);
    }
    --m_exchangeDepth;
    emit dataExchanged(saveAndValidate);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Settings

VexaloSettings CVexaloDlg::CollectSettings() const {
    VexaloSettings s;
    const CFolderDialog& folder = *m_folderPanel;
    s.MaskType = folder.m_maskType;
    s.FilterIndex = folder.m_filterIndex;
    s.ImageFolder = folder.m_captureFolder;
    s.CaptureMode = folder.m_captureSource;
    s.DeleteImages = folder.m_deleteImages;
    s.CompositeImage = folder.m_captureName;
    s.SingleImage = folder.m_singleImage;
    s.WaitTime = folder.m_minimumWait;
    const CAnalysisDialog& analysis = *m_analysisPanel;
    s.AutoDetectMask = analysis.m_autoAlign;
    s.MaskRotation = analysis.m_maskRotation;
    s.AnnulusRadius = analysis.m_annulusRadius;
    s.AnnulusWidth = analysis.m_annulusWidth;
    s.StackCount = analysis.m_stackCount;
    s.Resample = analysis.m_aspectRatio;
    s.FocusInDown = analysis.m_reverseDirection;
    s.VoiceFeedback = analysis.m_voiceFeedback;
    s.FittedEstimate = analysis.m_fittedEstimate;
    const CViewDialog& view = *m_viewPanel;
    s.WhiteLimit = view.m_whiteLimit;
    s.BlackLimit = view.m_blackLimit;
    s.AutoContrast = view.m_autoContrast;
    s.Negative = view.m_negative;
    s.Zoom = view.m_zoom;
    const CPulsefocusDialog& focuser = *m_focuserPanel;
    s.FocusRate = focuser.m_focuserRate;
    s.FocusTolerance = focuser.m_tolerance;
    s.FocusStep = focuser.m_pixelStep;
    s.ParfocalTexts = m_parfocalPanel->RecordTexts();
    s.StepsAtStartup = m_quickStartOn;
    s.Focuser = m_focuserId;
    return s;
}

void CVexaloDlg::ApplySettings(const VexaloSettings& s) {
    CFolderDialog& folder = *m_folderPanel;
    folder.m_maskType = s.MaskType;
    folder.m_filterIndex = s.FilterIndex;
    folder.m_captureFolder = s.ImageFolder;
    folder.m_captureSource = s.CaptureMode;
    folder.m_deleteImages = s.DeleteImages;
    folder.m_captureName = s.CompositeImage;
    folder.m_singleImage = s.SingleImage;
    folder.m_minimumWait = s.WaitTime;
    CAnalysisDialog& analysis = *m_analysisPanel;
    const MaskRotationLimits range = MaskRotationRange(s.MaskType);
    analysis.m_rotationMinimum = range.minimum;
    analysis.m_rotationMaximum = range.maximum;
    analysis.m_autoAlign = s.AutoDetectMask;
    analysis.m_maskRotation = s.MaskRotation;
    analysis.m_annulusRadius = s.AnnulusRadius;
    analysis.m_annulusWidth = s.AnnulusWidth;
    analysis.m_stackCount = s.StackCount;
    analysis.m_aspectRatio = s.Resample;
    analysis.m_reverseDirection = s.FocusInDown;
    analysis.m_voiceFeedback = s.VoiceFeedback;
    analysis.m_fittedEstimate = s.FittedEstimate;
    CViewDialog& view = *m_viewPanel;
    view.SetViewLimits(s.WhiteLimit, s.BlackLimit);
    view.m_autoContrast = s.AutoContrast;
    view.m_negative = s.Negative;
    view.m_zoom = s.Zoom;
    CPulsefocusDialog& focuser = *m_focuserPanel;
    focuser.m_focuserRate = s.FocusRate;
    focuser.m_tolerance = s.FocusTolerance;
    focuser.m_pixelStep = s.FocusStep;
    m_parfocalPanel->LoadRecordTexts(s.ParfocalTexts);
    m_quickStartOn = s.StepsAtStartup;
    if (m_quickStartCheck != nullptr) {
        m_quickStartCheck->SetCheck(m_quickStartOn != 0 ? CVXMFCButton::kChecked
                                                        : CVXMFCButton::kUnchecked);
    }
    m_focuserId = s.Focuser;
}

LResult CVexaloDlg::LoadActiveConfiguration() {
    ApplySettings(vexalo::LoadActiveConfiguration(m_store));
    PushToControls();
    SendMessage(UM_APPLY_CAPTURE_SETUP, 0);
    return 1;
}

LResult CVexaloDlg::SaveActiveConfiguration() {
    PullFromControls();
    vexalo::SaveActiveConfiguration(m_store, CollectSettings());
    return 1;
}

void CVexaloDlg::PullFromControls() {
    if (m_currentPanel != nullptr) {
        m_currentPanel->UpdateData(true);
    }
    UpdateData(true);
}

void CVexaloDlg::PushToControls() {
    if (m_currentPanel != nullptr) {
        m_currentPanel->UpdateData(false);
    }
    UpdateData(false);
}

void CVexaloDlg::LoadSettings() {
    SendMessage(UM_LOAD_SETTINGS);
}

void CVexaloDlg::SaveSettings() {
    SendMessage(UM_SAVE_SETTINGS);
}

void CVexaloDlg::ShowHelp(int command, const std::string& topic) {
    SendMessage(UM_SHOW_HELP, static_cast<WParam>(command),
                reinterpret_cast<LParam>(topic.c_str()));
}

// ---------------------------------------------------------------------------------------------
// Closing

void CVexaloDlg::closeEvent(QCloseEvent* event) {
    // The close box closes the way the Exit button does, or not yet.
    event->ignore();
    if (!m_ended) {
        OnCancel();
    }
}

void CVexaloDlg::OnCancel() {
    if (m_ended) {
        return;
    }
    if (m_exitRequested.load() == 0) {
        m_exitRequested = 1;
        BeginWaitCursor();
    }
    // Each mutex for at most 50 ms; whichever was taken is released on leaving.
    std::unique_lock paint(PaintMutex(), std::defer_lock);
    std::unique_lock stack(StackMutex(), std::defer_lock);
    std::unique_lock speech(SpeechMutex(), std::defer_lock);
    const bool havePaint = paint.try_lock_for(kCloseLockWait);
    const bool haveStack = stack.try_lock_for(kCloseLockWait);
    const bool haveSpeech = speech.try_lock_for(kCloseLockWait);
    if (!(havePaint && haveStack && haveSpeech)) {
        // Some work still holds a mutex: try again when this request comes round.
        PostCommand(ids::kExit);
        return;
    }
    // Only the default configuration is saved at exit, and it restarts with the single image
    // file so that the next start detects the capture mode afresh.
    if (ReadActiveConfigurationName(m_store) == kDefaultConfigurationName) {
        SendMessage(UM_SAVE_SETTINGS);
        m_store.WriteInt(kDefaultConfigurationName, "CaptureMode", 2);
    }
    EndDialog(kAnswerCancel);
}

// ---------------------------------------------------------------------------------------------
// Window events

void CVexaloDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_focusView == nullptr || m_quickStartText == nullptr) {
        return;
    }
    // Only the view area follows the window, keeping a margin of 7 dialog units; it never
    // becomes narrower or lower than one pixel.
    const QRect margin = DialogUnits(font()).Rect(0, 0, 7, 7);
    const QRect current = m_focusView->geometry();
    const int left = current.left();
    const int top = current.top();
    int right = width() - margin.width();
    int bottom = height() - margin.height();
    if (right <= left) {
        right = left + 1;
    }
    if (bottom <= top) {
        bottom = top + 1;
    }
    const QRect view(left, top, right - left, bottom - top);
    m_focusView->setGeometry(view);
    m_quickStartText->setGeometry(view);
    update(view);
}

void CVexaloDlg::BeginWaitCursor() {
    ++m_waitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CVexaloDlg::EndWaitCursor() {
    if (m_waitCursors > 0) {
        --m_waitCursors;
        QApplication::restoreOverrideCursor();
    }
}

void CVexaloDlg::PaintFocusView(QPainter& painter, const QRect& rect) {
    std::unique_lock paint(PaintMutex(), std::defer_lock);
    if (!paint.try_lock_for(kPaintLockWait)) {
        return;
    }
    CAnalysisSession& session = AnalysisRunner().Session();
    const CFITSFile& stacked = session.StackedImage();
    if (stacked.mean == kStatisticsNone) {
        return;
    }
    // The first drawing replaces the QuickStart text for good.
    m_quickStartText->hide();
    m_focusView->show();
    if (m_currentPanel != nullptr) {
        m_currentPanel->UpdateData(true);
    }
    UpdateData(true);

    CViewDialog& view = *m_viewPanel;
    if (view.m_autoContrast != 0) {
        view.SetViewLimits(CFocusViewRenderer::kAutoWhiteLimit,
                           CFocusViewRenderer::kAutoBlackLimit);
        if (m_currentPanel != nullptr) {
            m_currentPanel->UpdateData(false);
        }
        UpdateData(false);
    }

    FocusViewInput input;
    if (m_currentTab == ids::kTabSelect) {
        input.mode = FocusViewMode::StarSelection;
        input.current = &session.CurrentImageWithStatistics();
        input.currentImageVersion = session.PassCount();
    } else {
        input.mode = m_folderPanel->m_maskType == static_cast<int>(MaskType::Plus)
                         ? FocusViewMode::PlusAnalysis
                         : FocusViewMode::Analysis;
    }
    input.stacked = &stacked;
    input.blackLimit = view.m_blackLimit;
    input.whiteLimit = view.m_whiteLimit;
    input.negative = view.m_negative != 0;
    input.zoom = view.m_zoom;
    input.maskRotation = m_analysisPanel->m_maskRotation;
    input.annulusRadius = m_analysisPanel->m_annulusRadius;
    input.annulusWidth = m_analysisPanel->m_annulusWidth;
    input.focusError = session.FocusError();
    input.sectorErrors = session.SectorFocusErrors();
    input.activeOffset = session.ActiveOffset();
    input.selectedRow = session.SelectedStarRow();
    input.selectedColumn = session.SelectedStarColumn();
    // (Without a measured error the advice reads " No focus analysis ", as in the report.)
    input.advice = session.Advice(false);
    // The zone fit is the standard: its view stays as it always was. The fitted estimate is
    // named above the advice.
    input.estimateLabel = session.Settings().estimate == FocusEstimate::Fitted ? "fitted" : "";
    m_focusViewEstimateLabel = input.estimateLabel;
    // A pass that gave no reading says why, in words, above " No focus analysis ".
    input.refusal = session.Refusal();
    m_focusViewRefusal = input.refusal;
    input.font = CFocusViewRenderer::TextFont();
    input.textColor = m_focusView->palette().color(QPalette::WindowText);
    input.textBackground = m_focusView->palette().color(QPalette::Button);

    if (!m_focusViewRenderer) {
        m_focusViewRenderer = std::make_unique<CFocusViewRenderer>();
    }
    m_focusViewRenderer->Render(input, rect.size(), m_focusViewImage);
    painter.drawImage(rect.topLeft(), m_focusViewImage);
}

void CVexaloDlg::SelectStarAt(const QPoint& position) {
    if (m_currentTab != ids::kTabSelect || AnalysisBusy() || !m_focusViewRenderer) {
        return;
    }
    std::optional<std::pair<int, int>> star;
    {
        std::unique_lock paint(PaintMutex(), std::defer_lock);
        if (!paint.try_lock_for(kPaintLockWait)) {
            return;
        }
        const CFITSFile& current = AnalysisRunner().Session().CurrentImage();
        // The drawing's coordinates start at the view's drawing area.
        star = m_focusViewRenderer->MapClick(position - m_focusView->contentsRect().topLeft(),
                                             current.height, current.width);
        if (!star) {
            return;
        }
        // Selecting empties the stack; the pass on the current image finds the star there.
        AnalysisRunner().Session().SelectStar(star->first, star->second);
    }
    RunAnalysisPass(CurrentImagePath());
}

// ---------------------------------------------------------------------------------------------
// Timers

void CVexaloDlg::OnPanelTimer() {
    // What the Image Capture tab's enabled states depend on, current before it polls.
    m_folderPanel->SetAnalysisBusy(AnalysisBusy());
    m_folderPanel->SetDetectionRunning(m_captureController->Detecting());
    // 1. The shown panel polls its controls.
    if (m_currentPanel != nullptr && m_currentPanel->HasWindow()) {
        m_currentPanel->OnTimer(kPanelTimer);
    }
    // 2. The main window's controls into its members.
    UpdateData(true);
    // 3. Open works only for the single image file and not during an analysis pass.
    if (m_folderPanel->HasWindow()) {
        m_folderPanel->EnableOpenButton(!AnalysisBusy() && m_folderPanel->m_captureSource == 2);
    }
    // 4. The minimum wait starts once the analysis of a reported image is over.
    if (m_waitTimerRunning == 0 && m_captureController->WaitShouldStart()) {
        StartWaitTimer();
        m_waitTimerRunning = 1;
    }
    // 5. No alignment pending: the Align button is ready again.
    if (m_analysisPanel->HasWindow() && m_alignPending == 0) {
        m_analysisPanel->ShowAlignPending(false);
    }
}

void CVexaloDlg::OnSpeechTimer() {
    m_voice->OnTimer();
}

void CVexaloDlg::SpeakResult(const std::string& spoken) {
    // The Analysis tab's member, as the last data exchange left it: a click of the check box
    // takes effect for the next result.
    m_voice->StartResultThread(spoken, m_analysisPanel->m_voiceFeedback != 0);
}

void CVexaloDlg::RestartSpeechTimer() {
    QMetaObject::invokeMethod(
        this, [this] { m_timers[kSpeechTimer].start(kSpeechTimerPeriodMs); }, Qt::QueuedConnection);
}

void CVexaloDlg::StartWaitTimer() {
    // WaitTime in milliseconds, rounded half up.
    const double milliseconds = std::floor(m_folderPanel->m_minimumWait * 1000.0 + 0.5);
    m_timers[kWaitTimer].start(static_cast<int>(std::max(0.0, milliseconds)));
}

void CVexaloDlg::OnWaitTimer() {
    m_captureController->WaitEnded();
    m_waitTimerRunning = 0;
    m_timers[kWaitTimer].stop();
}

const QTimer& CVexaloDlg::Timer(int timerId) const {
    return m_timers[timerId];
}

bool CVexaloDlg::AnalysisBusy() const {
    return m_analysisRunner != nullptr && m_analysisRunner->Busy();
}

// ---------------------------------------------------------------------------------------------
// The progress panel

void CVexaloDlg::CreateProgressPanel() {
    if (m_progressPanel != nullptr) {
        return;
    }
    m_progressPanel = new CProgressDualDlg(this);
    if (!m_progressPanel->Create(this)) {
        return;
    }
    m_progressPanel->SetBarColor(QColor::fromRgb(kProgressBarColor));
    m_progressPanel->setGeometry(m_resultsBox->geometry());
    m_progressPanel->raise();
    m_progressPanel->show();
}

LResult CVexaloDlg::OnDestroyProgress(WParam, LParam) {
    delete m_progressPanel;
    m_progressPanel = nullptr;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The handlers of the shell

LResult CVexaloDlg::OnRedrawView(WParam, LParam) {
    // The estimate the Analysis tab chose: both estimates of the last pass are kept, so the view
    // shows the chosen one's numbers at once. While a pass runs, its start took the choice.
    if (!AnalysisBusy()) {
        AnalysisRunner().Session().SetEstimate(
            m_analysisPanel->m_fittedEstimate != 0 ? FocusEstimate::Fitted : FocusEstimate::Zones);
    }
    // A hidden view never paints: it is shown once there is an analysed image to draw, and its
    // first drawing hides the QuickStart text.
    if (m_focusView->isHidden()) {
        std::unique_lock paint(PaintMutex(), std::defer_lock);
        if (paint.try_lock_for(kPaintLockWait) &&
            AnalysisRunner().Session().StackedImage().mean != kStatisticsNone) {
            m_focusView->show();
        }
    }
    m_focusView->update();
    return 1;
}

LResult CVexaloDlg::OnAlignMask(WParam, LParam) {
    if (m_analysisPanel->HasWindow()) {
        m_analysisPanel->ShowAlignPending(true);
    }
    m_alignPending = 1;
    ++m_alignRequests;
    return 1;
}

LResult CVexaloDlg::OnAnalysisComplete(WParam, LParam) {
    // A running calibration or auto-focus takes its next step from this pass.
    m_focuserControl->StepFocusSequence();
    EndWaitCursor();
    return 1;
}

void CVexaloDlg::SetFocusSequence(FocusSequenceMode mode, int calibrationPass) {
    m_sequenceMode = mode;
    m_calibrationPass = calibrationPass;
}

// ---------------------------------------------------------------------------------------------
// The analysis pass

void CVexaloDlg::RunAnalysisPass(const std::string& path) {
    if (m_analysisRunner->Busy()) {
        m_pendingImagePath = path;
        return;
    }
    m_currentImagePath = path;
    m_analysisRunner->Start(path);
}

void CVexaloDlg::OnAnalysisPassEnded() {
    m_analysisHost->PassEnded(m_analysisRunner->Session(), m_analysisRunner->LastResult());
    if (!m_pendingImagePath.empty() && !ExitRequested()) {
        std::string path;
        path.swap(m_pendingImagePath);
        RunAnalysisPass(path);
    }
}

LResult CVexaloDlg::OnAnalyseSingleImage(WParam, LParam) {
    RunAnalysisPass(m_folderPanel->m_singleImage);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The capture watcher: its controller does the work

LResult CVexaloDlg::OnApplyCaptureSetup(WParam wParam, LParam) {
    m_captureController->ApplyCaptureSetup(wParam);
    return 1;
}

LResult CVexaloDlg::OnDetectCaptureMode(WParam wParam, LParam) {
    m_captureController->StartDetection(wParam);
    return 1;
}

LResult CVexaloDlg::OnCancelDetection(WParam, LParam) {
    m_captureController->CancelDetection();
    return 1;
}

LResult CVexaloDlg::OnApplyDeleteImages(WParam, LParam) {
    m_captureController->ApplyDeleteImages();
    return 1;
}

LResult CVexaloDlg::OnDetectionComplete(WParam, LParam) {
    m_captureController->FinishDetection();
    return 1;
}

LResult CVexaloDlg::OnDetectionProgress(WParam, LParam) {
    m_captureController->DetectionProgress();
    return 1;
}

LResult CVexaloDlg::OnImageReady(WParam, LParam) {
    m_captureController->ImageReady();
    return 1;
}

LResult CVexaloDlg::OnCaptureFolderLost(WParam, LParam) {
    m_captureController->FolderLost();
    return 1;
}

LResult CVexaloDlg::OnMessageBox(WParam wParam, LParam lParam) {
    // No change record is classified while the box is open; the watcher goes on as before
    // once it is closed.
    const int enabled = m_watcher->m_enabled.exchange(0);
    const int answer =
        ShowStringMessageBox(this, static_cast<int>(wParam), static_cast<int>(lParam));
    m_watcher->m_enabled = enabled;
    return answer;
}

// ---------------------------------------------------------------------------------------------
// QuickStart tips and text

LResult CVexaloDlg::OnShowQuickStart(WParam, LParam) {
    // Each tip once per run while the tips are on; the text is shown either way.
    if (m_quickStartOn != 0 && m_tipMaskTypeShown == 0) {
        m_tipMaskTypeShown = 1;
        SendMessage(UM_MESSAGE_BOX, strings::kTipMaskType, kBoxIconInformation);
    }
    ShowQuickStartText(*m_quickStartText);
    return 1;
}

void CVexaloDlg::ShowReverseDirectionTip() {
    if (m_quickStartOn != 0 && m_tipReverseDirectionShown == 0) {
        m_tipReverseDirectionShown = 1;
        PostMessage(UM_MESSAGE_BOX, strings::kTipReverseDirection, kBoxIconInformation);
    }
}

LResult CVexaloDlg::OnZonesChanged(WParam, LParam) {
    m_zonesRebuild = 1;
    return 1;
}

LResult CVexaloDlg::OnQueryAlignPending(WParam, LParam) {
    return m_alignPending;
}

// ---------------------------------------------------------------------------------------------
// The handlers of the capture watcher, the analysis, the guidance and the focuser; each part
// brings its own. Until then they answer what "nothing there yet" means.

LResult CVexaloDlg::OnDetectMask(WParam, LParam) {
    return 1;
}
LResult CVexaloDlg::OnFocuserMove(WParam wParam, LParam lParam) {
    // wParam: the amount in focuser units (signed; 0: from a focus error); lParam: the focus
    // error to use, or none for the current one.
    m_focuserControl->MoveFocuser(static_cast<std::int32_t>(static_cast<std::intptr_t>(wParam)),
                                  reinterpret_cast<const double*>(lParam));
    return 1;
}
LResult CVexaloDlg::OnFocuserStepIn(WParam, LParam) {
    m_focuserControl->StepIn();
    return 1;
}
LResult CVexaloDlg::OnFocuserStepOut(WParam, LParam) {
    m_focuserControl->StepOut();
    return 1;
}
LResult CVexaloDlg::OnShowHelp(WParam wParam, LParam lParam) {
    // Commands 0 and 1 open the topic lParam names. A topic that is not there, or no help
    // folder at all, does nothing and says nothing.
    if ((wParam == 0 || wParam == 1) && lParam != 0) {
        const QString topic = QString::fromUtf8(reinterpret_cast<const char*>(lParam));
        if (!HelpTopicPath(HelpFolder(), topic).isEmpty()) {
            if (!m_helpWindow) {
                m_helpWindow = std::make_unique<CHelpWindow>();
            }
            m_helpWindow->Show(topic);
        }
    }
    return 1;
}
LResult CVexaloDlg::OnFocuserLink(WParam, LParam) {
    // Linking always asks the chooser, with the last focuser preselected; its answer becomes
    // the Focuser setting, also when it is empty.
    m_focuser->SetChooser(&FocuserChooser(this));
    return m_focuserControl->Link(m_focuserId, true);
}
LResult CVexaloDlg::OnFocuserUnlink(WParam, LParam) {
    return m_focuserControl->Unlink();
}
LResult CVexaloDlg::OnFocuserCalibrate(WParam, LParam) {
    m_focuserControl->StartCalibration();
    return 1;
}
LResult CVexaloDlg::OnFocuserAutofocus(WParam, LParam) {
    m_focuserControl->StartAutoFocus();
    return 1;
}
LResult CVexaloDlg::OnFocuserHalt(WParam, LParam) {
    m_focuserControl->Halt();
    return 1;
}
LResult CVexaloDlg::OnFocuserGetMode(WParam, LParam) {
    return static_cast<LResult>(m_focuserControl->Mode());
}
LResult CVexaloDlg::OnFocuserIsMoving(WParam, LParam) {
    return m_focuserControl->IsMoving() ? 1 : 0;
}
LResult CVexaloDlg::OnGetFocusError(WParam wParam, LParam) {
    // wParam points to the double that takes the error; 0 when none was measured.
    const double error = m_focuserHost->CurrentFocusError();
    if (error == kNoFocusError || wParam == 0) {
        return 0;
    }
    *reinterpret_cast<double*>(wParam) = error;
    return 1;
}
LResult CVexaloDlg::OnMaskTypeChanged(WParam, LParam) {
    // The rotation range follows the mask type; the zones are rebuilt and the next pass aligns
    // to the new mask, counted as an Align request so a pass already running with the old mask
    // does not clear it.
    const MaskRotationLimits range = MaskRotationRange(m_folderPanel->m_maskType);
    m_analysisPanel->SetRotationRange(range.minimum, range.maximum);
    SetZonesRebuild(true);
    OnAlignMask(0, 0);
    return 0;
}

}  // namespace vexalo
