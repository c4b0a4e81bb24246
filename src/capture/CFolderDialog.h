#pragma once

#include <string>
#include <vector>

#include "platform/CPanelDialog.h"
#include "platform/FileChooser.h"

class QButtonGroup;
class QLabel;
class QLineEdit;

namespace vexalo {

class CNumSpinCtrl;
class CVXMFCButton;

// The panel of the Capture tab (title "Image Capture"): where images come from (the capture
// folder or a single image file), the capture folder, the deletion of old images, the minimum
// wait between images and the focus mask in use. It is the first panel shown at start-up.
//
// The members hold the capture settings from the main window's construction on; the main
// window loads and saves them with the configuration. Every change is sent to the main window:
// a new folder text (taken at the next data exchange, that is within one tick of timer 0) and
// the folder source restart the watcher with a capture-mode detection, the single-file source
// stops it, Open analyses the chosen file.
//
// Controls, by objectName: "1007" and "1008" the capture source radio buttons, "1000" the folder
// box with its browse button "1000.browse" beside it, "1050" delete images, "1083" the wait
// label, "1058" the wait box with its spin "1061", "1011" Open, "1092" and "1093" the mask-type
// radio buttons, "1005" help ("?").
//
// The main window keeps two of its states current here: SetAnalysisBusy while an analysis pass
// runs (Open is disabled and does nothing), SetDetectionRunning while a capture-mode detection
// runs (Open cancels it first).
class CFolderDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_FOLDER = 1000,
        IDC_BROWSE_FOLDER = 1002,  // the command that opens the folder browser of the box
        IDC_HELP = 1005,
        IDC_FROM_FOLDER = 1007,
        IDC_SINGLE_FILE = 1008,
        IDC_OPEN = 1011,
        IDC_DELETE_IMAGES = 1050,
        IDC_WAIT = 1058,
        IDC_WAIT_SPIN = 1061,
        IDC_WAIT_LABEL = 1083,
        IDC_MASK_PLAIN = 1092,
        IDC_MASK_PLUS = 1093,
    };
    static constexpr int kTemplateId = 1051;
    static constexpr int kOpenButton = IDC_OPEN;
    static constexpr const char* kBrowseButtonName = "1000.browse";
    static constexpr const char* kHelpTopic = "capture.html";
    static constexpr const char* kOpenTitle = "Single Image File Open";
    // The minimum wait's spin: seconds, with two decimals.
    static constexpr double kMinimumWaitLowest = 0.25;
    static constexpr double kMinimumWaitHighest = 15.0;
    static constexpr double kMinimumWaitStep = 0.01;
    static constexpr int kMinimumWaitDecimals = 2;

    explicit CFolderDialog(QWidget* parent = nullptr);

    // The type list of the single image file dialog, in order.
    static const std::vector<FileTypeFilter>& SingleImageFilters();

    // The main window's analysis-busy flag. Updates the enabled states when the window exists.
    void SetAnalysisBusy(bool busy);
    bool AnalysisBusy() const { return m_analysisBusy; }
    // Whether a capture-mode detection runs.
    void SetDetectionRunning(bool running);
    bool DetectionRunning() const { return m_detectionRunning; }

    // Enables the Open button (when it exists).
    void EnableOpenButton(bool enable);
    // The enabled states from the members: delete images, the wait label, box and spin exactly
    // with the capture folder as the source; Open exactly with the single image file as the
    // source and no analysis pass running. The folder box stays enabled.
    void UpdateCaptureControls();

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;
    // Shows the folder browser, starting at the folder in the box. A chosen folder becomes the
    // box's text and is applied by the next data exchange; while the panel has no window it
    // becomes the member at once and UM_APPLY_CAPTURE_SETUP (1) is posted. True when a folder
    // was chosen.
    bool BrowseForFolder();
    // The single image file dialog; a chosen file is analysed.
    void OpenSingleImage();

    // Timer 0: the controls into the members.
    void OnTimer(int timerId) override;

    int m_maskType = 0;           // MaskType: 0 Vexalo Mask, 1 Vexalo Plus Mask
    std::string m_captureFolder;  // ImageFolder
    int m_captureSource = 2;      // CaptureMode: 1 capture folder, 2 single image file
    int m_deleteImages = 1;       // DeleteImages
    double m_minimumWait = 0.25;  // WaitTime, seconds
    std::string m_captureName;    // CompositeImage
    std::string m_singleImage;    // SingleImage
    int m_filterIndex = 1;        // FilterIndex, 1-based

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    CVXMFCButton* AddRadioButton(int id, const QString& text, QButtonGroup* group, int x, int y,
                                 int width, int height);
    void AddIcon(int iconId, int x, int y, int width, int height);
    void CreateToolTips();
    void ControlsToMembers();
    void MembersToControls();
    void ApplyFolder(const std::string& folder);

    void OnFromFolder();
    void OnSingleFile();
    void OnDeleteImages();
    void OnMaskType();
    void OnHelp();

    bool m_analysisBusy = false;
    bool m_detectionRunning = false;

    CVXMFCButton* m_fromFolder = nullptr;
    CVXMFCButton* m_singleFile = nullptr;
    QLineEdit* m_folderBox = nullptr;
    CVXMFCButton* m_browse = nullptr;
    CVXMFCButton* m_deleteImagesCheck = nullptr;
    QLabel* m_waitLabel = nullptr;
    QLineEdit* m_waitBox = nullptr;
    CNumSpinCtrl* m_waitSpin = nullptr;
    CVXMFCButton* m_open = nullptr;
    CVXMFCButton* m_maskPlain = nullptr;
    CVXMFCButton* m_maskPlus = nullptr;
    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
