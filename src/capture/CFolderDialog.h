#pragma once

#include <string>

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the Capture tab (title "Image Capture"): where images come from (the capture
// folder or a single image file), the capture folder, the deletion of old images, the minimum
// wait between images and the focus mask in use. It is the first panel shown at start-up.
//
// The members hold the capture settings from the main window's construction on; the main
// window loads and saves them with the configuration.
class CFolderDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1051;
    static constexpr int kOpenButton = 1011;

    explicit CFolderDialog(QWidget* parent = nullptr);

    // Enables the Open button (when it exists).
    void EnableOpenButton(bool enable);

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
};

}  // namespace vexalo
