#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "analysis/AnalysisSettings.h"
#include "analysis/FittedFocusEstimate.h"
#include "analysis/FocusSequenceMode.h"
#include "analysis/MaskAlignment.h"
#include "analysis/ResultText.h"
#include "analysis/StarMeasurement.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace vexalo {

// The parfocal offsets (pixels) the settings can hold: they store an offset in tenths of a
// pixel, rounded half up, as a 32-bit signed integer.
inline constexpr double kMinParfocalOffset = -214748364.8;
inline constexpr double kMaxParfocalOffset = 214748364.7;
bool IsStorableParfocalOffset(double pixels);

// Why a pass gave no reading when it found no star.
inline constexpr const char* kRefusalNoStar = "no star stands out of the image's noise";

// The stages of one analysis pass, in order.
enum class AnalysisStage { Acquire, Center, Prepare, Detect, Estimate };

// "Acquire image...", "Center star...", "Prepare image...", "Detect mask...", "Estimate error...".
const char* AnalysisStageText(AnalysisStage stage);
inline constexpr const char* kAnalysisPassTitle = "Focus analysis...";
inline constexpr int kAnalysisStageCount = 5;

// The process-wide mutex that guards the image stack against being emptied while the program
// closes.
std::recursive_timed_mutex& StackMutex();

// Receives the progress of a pass: the window shows it on its progress panel. Called on the
// thread that runs the pass.
class IAnalysisObserver {
public:
    virtual ~IAnalysisObserver() = default;
    // The pass begins: its title, and the pass bar set to 0..stageCount at position 1.
    virtual void PassStarted(const char* title, int stageCount) = 0;
    // A stage begins: its text, and the stage bar set to 0..stepCount at position 1.
    virtual void StageStarted(AnalysisStage stage, const char* text, int stepCount) = 0;
    virtual void StageStepped() = 0;
    virtual void PassStepped() = 0;
    // The result is known: the report for the results box.
    virtual void ResultReady(const std::string& report) = 0;
};

struct AnalysisPassResult {
    enum class Outcome {
        Completed,    // a focus error was measured
        NotMeasured,  // the image was analysed but gave no focus error (no star, or too few
                      // spike pixels in a zone, or with the fitted estimate in use no spike
                      // lines to fit): the focus error is kNoFocusError
        NotLoaded,    // the file gave no image; nothing else changed
        Stopped,      // the exit check answered true; the pass was abandoned
    };
    Outcome outcome = Outcome::NotLoaded;
    ImageFormat format = ImageFormat::None;
    std::string failure;                // why the file gave no image
    bool aligned = false;               // this pass ran the mask detection
    bool starFound = false;             // a star stood out of the noise (it was stacked)
    double focusError = kNoFocusError;  // the estimate in use's error, kNoFocusError when none
    std::string refusal;                // why an analysed image gave no focus error, in words
};

// The star as the centre-star stage measured it in the loaded (aspect-corrected) image, before
// the image was shifted to put it at the stack centre.
struct LocatedStar {
    int row = kNoStarPosition;
    int column = kNoStarPosition;
    double rowFine = kNoStarPosition;
    double columnFine = kNoStarPosition;
    double flux = 0.0;
    float background = 0.0f;
};

// One analysis session: the state that carries from pass to pass (the selected star, the image
// stack, the alignment, the last focus error) and the stages of a pass. It has no GUI: the
// window drives it with its progress panel, exit flag and messages; vexalo-cli drives it from
// the command line. Not thread-safe; one pass at a time.
//
// A pass whose image shows no star (a cloud, a shut or saturated camera) measures nothing: the
// focus error becomes kNoFocusError, so that nobody reads the last error as new, and the
// report says " No focus analysis ". Such a frame is not stacked, the selected star stays where
// it was (the star is found again there when the sky clears), and it neither aligns nor uses up
// the first-pass alignment. A pass whose star shows too few spike pixels in a zone also
// measures nothing; its frame is stacked like any frame with a star.
class CAnalysisSession {
public:
    explicit CAnalysisSession(const AnalysisSettings& settings = {});

    // Settings are clamped into their ranges; a change of mask type, rotation or annulus
    // rebuilds the zones before the next measurement.
    void SetSettings(const AnalysisSettings& settings);
    const AnalysisSettings& Settings() const { return m_settings; }
    // The estimate the result gives. Both estimates are measured on every pass, so a change
    // takes effect at once for FocusError, SectorFocusErrors and Advice; the report and the
    // pass result are made at the end of each pass.
    void SetEstimate(FocusEstimate estimate) { m_settings.estimate = estimate; }
    // The active filter's parfocal offset (pixels), subtracted from every measured error.
    void SetActiveOffset(double pixels) { m_activeOffset = pixels; }
    double ActiveOffset() const { return m_activeOffset; }
    void SetExitCheck(ExitCheck exitRequested) { m_exitRequested = std::move(exitRequested); }
    void SetObserver(IAnalysisObserver* observer) { m_observer = observer; }
    void SetFocusSequence(FocusSequenceMode mode, int calibrationPass);
    // The stack count, raised to 3 while a focuser sequence runs.
    int EffectiveStackCount() const;

    // The next pass aligns to the mask (the Align button).
    void RequestAlign() { m_alignPending = true; }
    bool AlignPending() const { return m_alignPending; }
    bool AlignedOnce() const { return m_alignedOnce; }
    // A star picked by the user: tracked from the next pass, with an empty stack.
    void SelectStar(int row, int column);

    // Loads the file and runs every stage; see AnalysisPassResult.
    AnalysisPassResult RunAnalysisPass(const std::string& path);

    // The stages, in the order a pass runs them.
    void ApplyPixelAspect(CFITSFile& image) const;
    void ResetStackOnSizeChange();
    void LocateStar();
    bool PrepareAndStack();  // false when stopped by the exit check
    void DetectMask();
    void ShowAnalysisResult();

    const CFITSFile& WorkingImage() const { return m_working; }
    const CFITSFile& CurrentImage() const { return m_current; }
    // The current image with its statistics, computed on the first call after each pass (the
    // star-selection view's contrast).
    const CFITSFile& CurrentImageWithStatistics();
    // Passes started so far: the current image changes only with a pass.
    std::uint64_t PassCount() const { return m_passCount; }
    const CFITSFile& StackedImage() const { return m_stacked; }
    int StackSize() const { return static_cast<int>(m_stack.size()); }
    const LocatedStar& Star() const { return m_star; }
    int SelectedStarRow() const { return m_selectedRow; }
    int SelectedStarColumn() const { return m_selectedColumn; }
    int StarExtentRadius() const { return m_starExtentRadius; }
    int StackCentreRow() const { return m_centreRow; }
    int StackCentreColumn() const { return m_centreColumn; }
    // The error of the estimate in use (Settings().estimate): kNoFocusError before the first
    // measurement and after a pass in which that estimate measured nothing.
    double FocusError() const;
    bool HasFocusError() const;
    // The Plus mask's per-group errors of the estimate in use, before the offset: those of the
    // last pass that measured them.
    const std::array<double, 3>& SectorFocusErrors() const;
    // How far the reading of the estimate in use can be trusted, 0..1; 0 without a reading.
    double Confidence() const;
    // Why the last pass gave no reading of the estimate in use, in words; empty when it gave
    // one (or no pass measured yet).
    const std::string& Refusal() const;
    // The zone fit's reading as the estimate in use gives it: the zone fit where the spike
    // lines confirm it, the fitted lines' reading where they do not, none without a pattern.
    double CheckedFocusError() const { return m_checkedError; }
    // Whether that reading came from the fitted lines.
    bool CheckedFromFit() const { return m_checkedFromFit; }
    const std::array<double, 3>& CheckedSectorErrors() const { return m_checkedSectors; }
    // The zone-fit estimate as the annulus gives it, whichever estimate is in use.
    double ZoneFocusError() const { return m_focusError; }
    const std::array<double, 3>& ZoneSectorFocusErrors() const { return m_sectorErrors; }
    // The fitted estimate of the last pass, whichever estimate is in use; not measured after a
    // pass that measured nothing.
    const FittedFocusResult& FittedFocus() const { return m_fitted; }
    const std::string& Report() const { return m_report; }
    const MaskZones& Zones();
    // The one-line advice for the last result, display or spoken form.
    std::string Advice(bool spoken) const;

private:
    bool ExitRequested() const { return m_exitRequested && m_exitRequested(); }
    void BeginStage(AnalysisStage stage, int stepCount);
    void StepStage();
    void StepPass();
    void MeasureFocusError();
    // The star measured from (row, column): on the first pass with the radius growth, after it
    // with the annulus radius; centred on its spike pattern when the centroid lay off it.
    void MeasureStarFrom(int row, int column);
    // The first pass's radius growth from (row, column), refined by RefineStar or, once the
    // star was found pulled off its pattern, about that pattern's centre.
    void GrowStarRadius(int row, int column, bool aboutCentre);
    // Whether the working image's star lies away from the centre of its spike pattern; if so
    // (row, column) becomes that centre.
    bool PulledOffPattern(int& row, int& column) const;
    // RefineStar from (row, column), kept there when the centroid walks off it again.
    void RefineAboutCentre(int radius, int row, int column);

    AnalysisSettings m_settings;
    double m_activeOffset = 0.0;
    ExitCheck m_exitRequested;
    IAnalysisObserver* m_observer = nullptr;
    FocusSequenceMode m_sequenceMode = FocusSequenceMode::Idle;
    int m_calibrationPass = 0;

    CFITSFile m_working;
    CFITSFile m_current;
    CFITSFile m_stacked;
    std::list<CFITSFile> m_stack;  // newest first

    int m_selectedRow = kNoStarPosition;
    int m_selectedColumn = kNoStarPosition;
    LocatedStar m_star;
    int m_starExtentRadius = 0;
    int m_centreRow = 0;
    int m_centreColumn = 0;
    bool m_alignPending = false;
    bool m_alignedOnce = false;

    // The zones and the geometry they were built for; rebuilt when the geometry changes.
    MaskZones m_zones;
    bool m_zonesValid = false;
    MaskType m_zonesType = MaskType::Standard;
    int m_zonesRotation = 0;
    int m_zonesRadius = 0;
    int m_zonesWidth = 0;

    std::uint64_t m_passCount = 0;
    bool m_starFound = false;
    float m_noiseSigma = 0.0f;  // of the working image, before it was shifted
    // The zone-fit estimate.
    double m_focusError = -99999.0;
    std::array<double, 3> m_sectorErrors{};
    FittedFocusResult m_fitted;
    std::array<double, 3> m_fittedSectorErrors{};
    // The reading the zone estimate gives (see CheckedFocusError).
    double m_checkedError = -99999.0;
    std::array<double, 3> m_checkedSectors{};
    double m_checkedConfidence = 0.0;
    bool m_checkedFromFit = false;
    std::string m_refusal;
    std::string m_report;
};

}  // namespace vexalo
