/*
 * Builds the Capture panel's controls and keeps them in step with the settings members.
 * MembersToControls fills the controls when the panel is built; ControlsToMembers reads them back
 * on timer 0 and at the start of the source, delete and mask commands. Those commands update the
 * members first and send their message second, so its receiver finds current values. A changed
 * folder is noticed in ApplyFolder, by comparing the box's text with the member. The members hold
 * settings before any control exists, which is why BrowseForFolder and UpdateCaptureControls test
 * for missing controls.
 */
#include "capture/CFolderDialog.h"

#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/VexaloImages.h"

namespace vexalo {

namespace {

// Folder names compare the way the platform's file systems compare them: a folder typed with
// other capitals is the same folder on Windows and macOS, another one on Linux.
bool SameFolderName(const std::string& a, const std::string& b) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // Decoding to QString first lets the comparison fold the case of letters beyond ASCII too.
    return QString::compare(QFile::decodeName(QByteArray::fromStdString(a)),
                            QFile::decodeName(QByteArray::fromStdString(b)),
                            Qt::CaseInsensitive) == 0;
#else
    // A comparison of the text alone, without normalising the path: "/data/a" and "/data/a/" count
    // as two folders.
    return a == b;
#endif
}

// The drive and folder of a path; empty when it has none.
std::string FolderOf(const std::string& path) {
    // "/data/m31.fits" gives "/data", while "m31.fits" and an empty path give an empty string.
    return std::filesystem::path(path).parent_path().string();
}

// Counterpart of ToLocalPath. A folder shown in the box must come back as the same text, or the
// next data exchange would take it for a new folder and ask for a watcher restart.
QString FromLocalPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// Creates no controls: the control pointers stay null until OnInitDialog runs, while the settings
// members can already be read and written.
CFolderDialog::CFolderDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

// The order is part of the saved settings, because m_filterIndex is a 1-based position in this
// list: 1 selects FITS and 5 selects All Files. Inserting or moving an entry changes what a stored
// index means. The list is built on the first call and lives until the program ends, so the
// returned reference stays valid.
const std::vector<FileTypeFilter>& CFolderDialog::SingleImageFilters() {
    static const std::vector<FileTypeFilter> filters = {
        {"FITS (*.fts; *.fit; *.fits)", "*.fts; *.fit; *.fits"},
        {"JPEG (*.jpg; *.jpeg)", "*.jpg; *.jpeg"},
        {"TIF (*.tif;*.tiff)", "*.tif;*.tiff"},
        {"RAW (*.nef;*.nrw;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.kdc;*.mos;*.rw2;*.raw;"
         "*.dng;*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf)",
         "*.nef;*.nrw;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.kdc;*.mos;*.rw2;*.raw;*.dng;"
         "*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf"},
        {"All Files (*.*)", "*.*"},
    };
    return filters;
}

// ---------------------------------------------------------------------------------------------
// The window

CVXMFCButton* CFolderDialog::AddRadioButton(int id, const QString& text, QButtonGroup* group, int x,
                                            int y, int width, int height) {
    // The button group, not the shared parent, decides which buttons exclude each other. The
    // source pair and the mask pair can therefore sit in the same panel without unchecking one
    // another.
    auto* button = new CVXMFCButton(text, CVXMFCButton::Style::AutoRadioButton, this);
    PlaceControl(button, id, x, y, width, height);
    button->SetFlatStyle(CVXMFCButton::FlatStyle::NoBorder);
    group->addButton(button);
    // The id is captured by value, since the parameter is gone by the time of a click. Qt emits
    // clicked for a user's click, but not when setChecked changes the state from code.
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return button;
}

void CFolderDialog::AddIcon(int iconId, int x, int y, int width, int height) {
    auto* icon = AddControl<QLabel>(0, x, y, width, height);
    icon->setObjectName(QStringLiteral("icon%1").arg(iconId));
    // The size is read after placement and is in pixels, where the sides may differ although the
    // layout gives equal numbers. The smaller side sets the icon's size: a label of 30 by 40
    // pixels gets an icon of 30, which fits without being cut.
    const QSize size = icon->size();
    icon->setPixmap(ResourceIcon(iconId, std::min(size.width(), size.height())));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

bool CFolderDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("Image Capture"), 7, 6, 175, 111);
    auto* sourceGroup = new QButtonGroup(this);
    m_fromFolder = AddRadioButton(IDC_FROM_FOLDER, QStringLiteral("From image capture folder"),
                                  sourceGroup, 21, 16, 151, 13);

    // The folder box with its browse button at the right end of the box's place.
    m_folderBox = AddControl<QLineEdit>(IDC_FOLDER, 21, 32, 137, 14);
    // The box ends at 21 + 137 = 158, where this button starts; the button ends at 158 + 14 = 172,
    // level with the radio button above (21 + 151). It is placed with id 0 and gets its own object
    // name, while its click sends IDC_BROWSE_FOLDER, which is a command number and not the id of a
    // control.
    m_browse = new CVXMFCButton(QStringLiteral("..."), CVXMFCButton::Style::PushButton, this);
    PlaceControl(m_browse, 0, 158, 32, 14, 14);
    m_browse->setObjectName(QString::fromLatin1(kBrowseButtonName));
    m_browse->SetFlatStyle(CVXMFCButton::FlatStyle::SemiFlat);
    m_browse->SetDrawFocus(false);
    connect(m_browse, &QAbstractButton::clicked, this, [this] { OnCommand(IDC_BROWSE_FOLDER); });

    m_deleteImagesCheck =
        new CVXMFCButton(QStringLiteral("Delete images after use\n(all but last five images)"),
                         CVXMFCButton::Style::AutoCheckBox, this);
    PlaceControl(m_deleteImagesCheck, IDC_DELETE_IMAGES, 28, 48, 144, 22);
    m_deleteImagesCheck->SetFlatStyle(CVXMFCButton::FlatStyle::NoBorder);
    connect(m_deleteImagesCheck, &QAbstractButton::clicked, this,
            [this] { OnCommand(IDC_DELETE_IMAGES); });

    // The label reaches up to the wait box: the dialog font here is wider than the one the
    // layout was made for, and the first line must not be cut.
    m_waitLabel = AddStatic(
        IDC_WAIT_LABEL, QStringLiteral("Minimum wait between\nimages (seconds)"), 33, 74, 81, 24);
    m_waitBox = AddControl<QLineEdit>(IDC_WAIT, 115, 76, 40, 12);
    // Digits, and the decimal point the value is written with.
    m_waitBox->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), m_waitBox));
    m_waitSpin = AddControl<CNumSpinCtrl>(IDC_WAIT_SPIN, 155, 75, 11, 14);
    // From 0.25 to 15.0 in steps of 0.01 makes 1475 steps.
    m_waitSpin->SetStep(kMinimumWaitStep);
    m_waitSpin->SetDecimals(kMinimumWaitDecimals);
    m_waitSpin->SetRange(kMinimumWaitLowest, kMinimumWaitHighest);
    m_waitSpin->SetBuddy(m_waitBox);
    m_waitSpin->ConfigureRange();

    m_singleFile = AddRadioButton(IDC_SINGLE_FILE, QStringLiteral("Single image file"), sourceGroup,
                                  21, 97, 87, 13);
    m_open = AddPushButton(IDC_OPEN, QStringLiteral("Open"), 114, 96, 52, 16);
    m_open->SetImage(ImageId::kOpen);
    m_open->SetImageTextGap(0);

    AddGroupBox(QStringLiteral("Vexalo Mask"), 7, 120, 175, 66);
    auto* maskGroup = new QButtonGroup(this);
    m_maskPlain =
        AddRadioButton(IDC_MASK_PLAIN, QStringLiteral("Vexalo Mask:\nHigh-precision focus"),
                       maskGroup, 21, 132, 100, 22);
    m_maskPlus =
        AddRadioButton(IDC_MASK_PLUS, QStringLiteral("Vexalo Plus Mask:\nFocus plus collimation"),
                       maskGroup, 21, 159, 100, 22);
    m_maskPlain->SetAlign(CVXMFCButton::Align::Left);
    m_maskPlus->SetAlign(CVXMFCButton::Align::Left);
    AddIcon(IconId::kMaskPlain, 124, 132, 20, 20);
    AddIcon(IconId::kMaskPlus, 124, 160, 20, 20);

    m_help = AddPushButton(IDC_HELP, QString(), 157, 165, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);

    // Must follow the creation of the controls, because it uses their pointers without testing
    // them.
    MembersToControls();
    m_waitSpin->SetAccel({{0, 5}, {2, 25}, {5, 100}});
    CreateToolTips();
    UpdateCaptureControls();
    return true;
}

void CFolderDialog::CreateToolTips() {
    const QString folderTip = QStringLiteral(
        "Folder where your image capture software is saving image files, the button to the right "
        "will browse for the folder");
    const QString waitTip = QStringLiteral("Minimum time to wait between images");
    SetToolTip(m_help, QStringLiteral("Help for the Capture tab"));
    SetToolTip(m_folderBox, folderTip);
    SetToolTip(m_browse, folderTip);
    SetToolTip(m_fromFolder, QStringLiteral("Automatically analyze images as they are captured"));
    SetToolTip(m_singleFile, QStringLiteral("Analyze a single image file from disk"));
    SetToolTip(m_deleteImagesCheck,
               QStringLiteral("Delete image files after analysis (all but the last 5 images) to "
                              "save disk space"));
    SetToolTip(m_waitBox, waitTip);
    SetToolTip(m_waitSpin, waitTip);
    SetToolTip(m_open, QStringLiteral("Open an image file from disk to analyze"));
    SetToolTip(m_maskPlain,
               QStringLiteral("Choose the analysis for the high-precision Vexalo Mask"));
    SetToolTip(m_maskPlus,
               QStringLiteral("Choose the analysis for the Vexalo Plus Collimation Mask"));
}

// ---------------------------------------------------------------------------------------------
// Data exchange and enabled states

void CFolderDialog::DoDataExchange(bool saveAndValidate) {
    // True reads the controls into the members, false writes the members to the controls. The
    // enabled states follow in both directions, as either one can leave them out of date with
    // m_captureSource.
    if (saveAndValidate) {
        ControlsToMembers();
    } else {
        MembersToControls();
    }
    UpdateCaptureControls();
}

// Needs the controls to exist. Each radio pair is read through one button: with the plain mask
// unchecked the type is 1, and with the folder source unchecked the source is 2.
void CFolderDialog::ControlsToMembers() {
    m_minimumWait = m_waitSpin->GetValue();
    m_maskType = m_maskPlain->GetCheck() == CVXMFCButton::kChecked ? 0 : 1;
    m_deleteImages = m_deleteImagesCheck->GetCheck();
    m_captureSource = m_fromFolder->GetCheck() == CVXMFCButton::kChecked ? 1 : 2;
    // Stays last: it may send a message to the parent, whose handler should find the wait, mask,
    // deletion and source members already updated.
    ApplyFolder(ToLocalPath(m_folderBox->text()));
}

void CFolderDialog::ApplyFolder(const std::string& folder) {
    const bool changed = !SameFolderName(folder, m_captureFolder);
    // Stored even when the names count as equal, so a change of capitals alone on Windows or macOS
    // updates the spelling without a restart. It is stored before the message is sent, so that the
    // receiver reads the new folder.
    m_captureFolder = folder;
    if (changed) {
        // The main window restarts the watcher on the new folder and detects its capture mode.
        SendMessageToParent(UM_APPLY_CAPTURE_SETUP, 1);
    }
}

void CFolderDialog::MembersToControls() {
    m_waitSpin->SetValue(m_minimumWait);
    m_waitSpin->SyncIntegerPosition(m_minimumWait);
    m_maskPlain->SetCheck(m_maskType == 0 ? CVXMFCButton::kChecked : CVXMFCButton::kUnchecked);
    m_maskPlus->SetCheck(m_maskType == 1 ? CVXMFCButton::kChecked : CVXMFCButton::kUnchecked);
    m_fromFolder->SetCheck(m_captureSource == 1 ? CVXMFCButton::kChecked
                                                : CVXMFCButton::kUnchecked);
    m_singleFile->SetCheck(m_captureSource == 2 ? CVXMFCButton::kChecked
                                                : CVXMFCButton::kUnchecked);
    m_folderBox->setText(FromLocalPath(m_captureFolder));
    // Any nonzero value shows as checked.
    m_deleteImagesCheck->SetCheck(m_deleteImages != 0 ? CVXMFCButton::kChecked
                                                      : CVXMFCButton::kUnchecked);
}

void CFolderDialog::UpdateCaptureControls() {
    // One test covers the controls used directly below, because OnInitDialog creates the spin
    // after the check box, the label and the wait box. The Open button is created later and is
    // looked up separately in EnableOpenButton.
    if (m_waitSpin == nullptr) {
        return;  // the controls do not exist yet
    }
    const bool fromFolder = m_captureSource == 1;
    m_deleteImagesCheck->setEnabled(fromFolder);
    m_waitBox->setEnabled(fromFolder);
    m_waitSpin->setEnabled(fromFolder);
    m_waitLabel->setEnabled(fromFolder);
    EnableOpenButton(m_captureSource == 2 && !m_analysisBusy);
}

void CFolderDialog::EnableOpenButton(bool enable) {
    if (QWidget* open = Control(kOpenButton)) {
        open->setEnabled(enable);
    }
}

void CFolderDialog::SetAnalysisBusy(bool busy) {
    m_analysisBusy = busy;
    UpdateCaptureControls();
}

// Only records the state; no enabled state depends on it. OpenSingleImage reads it to decide
// whether a detection must be cancelled first.
void CFolderDialog::SetDetectionRunning(bool running) {
    m_detectionRunning = running;
}

// This tick is how typed text reaches the members: neither the folder box nor the wait box has a
// change signal connected here.
void CFolderDialog::OnTimer(int timerId) {
    if (timerId == 0) {
        UpdateData(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CFolderDialog::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_FROM_FOLDER:
            OnFromFolder();
            break;
        case IDC_SINGLE_FILE:
            OnSingleFile();
            break;
        case IDC_DELETE_IMAGES:
            OnDeleteImages();
            break;
        case IDC_MASK_PLAIN:
        case IDC_MASK_PLUS:
            OnMaskType();
            break;
        case IDC_OPEN:
            OpenSingleImage();
            break;
        case IDC_HELP:
            OnHelp();
            break;
        case IDC_BROWSE_FOLDER:
            BrowseForFolder();
            break;
        default:
            break;
    }
}

void CFolderDialog::OnFromFolder() {
    // Clicking the source already in use changes nothing.
    if (m_captureSource != 2) {
        return;
    }
    UpdateData(true);
    SendMessageToParent(UM_APPLY_CAPTURE_SETUP, 1);
    UpdateCaptureControls();
}

// Unlike OnFromFolder, this has no test for a repeated click, so each click sends the message
// again. The parameter 0 stands for the single-file source, 1 for the folder.
void CFolderDialog::OnSingleFile() {
    UpdateData(true);
    SendMessageToParent(UM_APPLY_CAPTURE_SETUP, 0);
    UpdateCaptureControls();
}

void CFolderDialog::OnDeleteImages() {
    UpdateData(true);
    SendMessageToParent(UM_APPLY_DELETE_IMAGES);
}

void CFolderDialog::OnMaskType() {
    UpdateData(true);
    SendMessageToParent(UM_MASK_TYPE_CHANGED);
}

void CFolderDialog::OnHelp() {
    // The topic travels as a plain pointer; it points to a string constant, so it stays valid
    // however long the receiver keeps it.
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

bool CFolderDialog::BrowseForFolder() {
    // The box may hold newer text than the member, which lags until the next data exchange.
    const std::string start =
        m_folderBox != nullptr ? ToLocalPath(m_folderBox->text()) : m_captureFolder;
    const std::optional<std::string> folder = FileChooser().ChooseFolder(window(), start);
    if (!folder) {
        return false;
    }
    if (m_folderBox != nullptr) {
        // Only the box is changed. Setting m_captureFolder here as well would make ApplyFolder see
        // no difference at the next exchange, and the restart message would not be sent.
        m_folderBox->setText(FromLocalPath(*folder));
    } else if (!SameFolderName(*folder, m_captureFolder)) {
        // No box yet to hold the folder until the next data exchange: it becomes the member
        // now, and the watcher restarts once the caller's handler (which may be the one of a
        // capture setup that just failed) has returned.
        m_captureFolder = *folder;
        PostMessageToParent(UM_APPLY_CAPTURE_SETUP, 1);
    }
    return true;
}

void CFolderDialog::OpenSingleImage() {
    // The command can also arrive without the button, so disabling Open is not enough to keep it
    // from running during an analysis.
    if (m_analysisBusy) {
        return;
    }
    // The cancel message goes out before the file dialog opens, so a detection is cancelled even
    // if the user then chooses no file.
    if (m_detectionRunning) {
        SendMessageToParent(UM_CANCEL_DETECTION);
    }
    OpenFileRequest request;
    request.title = kOpenTitle;
    request.initialFolder = FolderOf(m_singleImage);
    request.filters = SingleImageFilters();
    request.filterIndex = m_filterIndex;
    const std::optional<OpenFileAnswer> answer = FileChooser().ChooseOpenFile(window(), request);
    if (!answer) {
        return;
    }
    // The message carries no path, so the members must be set before it is sent. They also supply
    // the starting folder and file type for the next time the dialog opens; a cancelled dialog
    // leaves both as they were.
    m_singleImage = answer->path;
    m_filterIndex = answer->filterIndex;
    SendMessageToParent(UM_ANALYSE_SINGLE_IMAGE);
}

}  // namespace vexalo
