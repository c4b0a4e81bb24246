#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the Analysis tab (title "Focus Analysis"): the settings of the focus analysis
// and the Align button. The analysis reads the members directly; the main window loads and
// saves them with the configuration.
class CAnalysisDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1053;
    static constexpr int kAlignButton = 1043;

    explicit CAnalysisDialog(QWidget* parent = nullptr);

    // The Align button (when it exists): "Pending..." and disabled while an alignment is
    // pending, otherwise "Align" and enabled.
    void ShowAlignPending(bool pending);

    int m_autoAlign = 1;         // AutoDetectMask
    int m_reverseDirection = 1;  // FocusInDown
    int m_voiceFeedback = 1;     // VoiceFeedback
    int m_alignedOnce = 0;       // the start-up alignment was done
    int m_rotationMinimum = -5;  // the mask rotation range, from MaskType
    int m_rotationMaximum = 65;
    int m_maskRotation = 0;      // MaskRotation, degrees
    int m_annulusRadius = 32;    // AnnulusRadius, 16..256 pixels
    int m_annulusWidth = 8;      // AnnulusWidth, 4..32 pixels
    int m_stackCount = 1;        // StackCount, 1..15
    double m_aspectRatio = 1.0;  // Resample / 100
    int m_geometryPending = 0;   // a geometry edit waits to be applied

protected:
    bool OnInitDialog() override;
};

}  // namespace vexalo
