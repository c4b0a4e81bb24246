#include "analysis/CAnalysisSession.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "analysis/FocusEstimation.h"
#include "analysis/ResultText.h"
#include "analysis/StarPresence.h"
#include "image/ParallelRows.h"

namespace vexalo {

namespace {

// Largest and smallest first-pass star radius, pixels.
constexpr int kFirstPassRadiusStart = 16;
constexpr int kFirstPassRadiusStep = 4;
// The first-pass radius limit is a sixteenth of the image height, held between these two: 400 rows
// give 25, a height of 200 gives 16, and 2048 rows or more give 128.
constexpr int kFirstPassRadiusFloor = 16;
constexpr int kFirstPassRadiusCeiling = 128;
constexpr double kHalfFlux = 0.5;

// A located star farther than this (pixels) from the point about which the spike pattern is
// symmetric was pulled off the pattern's centre (by a saturated grating order on one side of
// it): it is centred on that point instead.
constexpr double kRecentreDistance = 3.0;

// The two rotations agree when they lie within this many degrees of each other (modulo the
// pattern's period).
constexpr double kRotationAgreement = 2.0;

// The zone fit and the fitted estimate agree when they differ by at most this many pixels plus
// this fraction of the fitted error: as little as the advice may be off, where the fitted lines
// are precise (a bright star's, fitted with a confidence of at least kPreciseFit, read to a tenth
// of a pixel) or the zone fit is not (the Plus mask's, biased wherever its annulus lies on the
// unresolved first order); a pixel where both scatter by 0.2 to 0.3 pixels near focus (the
// standard mask on a plain exposure), so that their noise alone does not set them apart.
constexpr double kAgreementPixelsTight = 0.5;
constexpr double kAgreementPixelsLoose = 1.0;
constexpr double kPreciseFit = 0.9;
constexpr double kAgreementFraction = 0.10;
// Where they disagree, the fitted estimate decides only with at least this confidence.
constexpr double kOverrideConfidence = 0.5;
constexpr const char* kRefusalReadingsDisagree =
    "the spike lines do not fit the mask's pattern well enough to read";

// The centre (row, column) of the square block of the image that holds most light, blocks of
// about a 256th of the frame's smaller side (at least 4 pixels); false when no block has a value.
bool BrightestBlock(const CFITSFile& image, int& row, int& column) {
    if (!image.HasPixelMatrix()) {
        return false;
    }
    const int rows = image.MatrixRows();
    const int columns = image.MatrixColumns();
    const int block = std::max(4, std::min(rows, columns) / 256);
    double best = -HUGE_VAL;
    for (int r0 = 0; r0 < rows; r0 += block) {
        for (int c0 = 0; c0 < columns; c0 += block) {
            double sum = 0.0;
            int count = 0;
            for (int r = r0; r < std::min(rows, r0 + block); ++r) {
                const float* line = image.Pixels() + static_cast<std::size_t>(r) * columns;
                for (int c = c0; c < std::min(columns, c0 + block); ++c) {
                    if (std::isfinite(line[c])) {
                        sum += line[c];
                        ++count;
                    }
                }
            }
            // Blocks cut by the frame's edge count by their mean.
            const double mean = count > 0 ? sum / count : -HUGE_VAL;
            if (mean > best) {
                best = mean;
                row = std::min(rows - 1, r0 + block / 2);
                column = std::min(columns - 1, c0 + block / 2);
            }
        }
    }
    return best > -HUGE_VAL;
}

// Degrees beyond the end of the rotation range that are clamped to it rather than turned to the
// twin at the other end.
constexpr int kRangeSlack = 5;

// The representative of `rotation` modulo `period` nearest `previous`.
// `rotation` itself where it lies as near.
double NearestTwin(double rotation, double previous, double period) {
    const double twin = rotation + period * std::round((previous - rotation) / period);
    return std::fabs(rotation - previous) <= std::fabs(twin - previous) ? rotation : twin;
}

// The stacked mean of every pixel that some image of the stack leaves without a value (NaN,
// infinite): the mean over the images where it has one, summed in the stack's order as the
// other pixels are; NaN when it has a value in none of them. A pixel of the stack with a value
// everywhere keeps the plain mean.
void AverageDefinedValues(const std::list<CFITSFile>& stack, CFITSFile& stacked) {
    float* out = stacked.Pixels();
    const std::size_t n = static_cast<std::size_t>(stacked.MatrixRows()) *
                          static_cast<std::size_t>(stacked.MatrixColumns());
    // The same index must mean the same pixel in every image, so the stack and the result must
    // have one size. ResetStackOnSizeChange keeps this true within a pass.
    for (std::size_t i = 0; i < n; ++i) {
        // One NaN or infinity among the images spoils the plain sum, so a finite value here is a
        // finished mean, already scaled.
        if (std::isfinite(out[i])) {
            continue;
        }
        // With the values 10, NaN and 14, the sum is 24 over a count of 2 and the pixel becomes
        // 12; dividing by the stack size of 3 would darken it to 8.
        float sum = 0.0f;
        int count = 0;
        for (const CFITSFile& image : stack) {
            const float v = image.Pixels()[i];
            if (std::isfinite(v)) {
                sum = count == 0 ? v : sum + v;
                ++count;
            }
        }
        const float mean = count > 0 ? sum * (1.0f / static_cast<float>(count))
                                     : std::numeric_limits<float>::quiet_NaN();
        // Finite values can still add up to infinity, which is stored as NaN so that one mark
        // stands for a pixel without a value.
        out[i] = std::isfinite(mean) ? mean : std::numeric_limits<float>::quiet_NaN();
    }
}

}  // namespace

const char* AnalysisStageText(AnalysisStage stage) {
    switch (stage) {
        case AnalysisStage::Acquire:
            return "Acquire image...";
        case AnalysisStage::Center:
            return "Center star...";
        case AnalysisStage::Prepare:
            return "Prepare image...";
        case AnalysisStage::Detect:
            return "Detect mask...";
        case AnalysisStage::Estimate:
            return "Estimate error...";
    }
    // None of the five stages gets here; a number cast to the enum from outside it gives an empty
    // text, not a null pointer.
    return "";
}

bool IsStorableParfocalOffset(double pixels) {
    // Ten times a tenth can miss the whole number by a tiny amount in binary, so it is rounded
    // once more: 12.3 pixels count as 123.
    const double tenths = std::round(10.0 * RoundToTenthHalfUp(pixels));
    // The limits are compared as doubles, before any conversion to an integer that could overflow.
    // Tenths that are NaN fail both comparisons and give false.
    return tenths >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
           tenths <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
}

std::recursive_timed_mutex& StackMutex() {
    // Built on the first call, which the language makes thread-safe. Being recursive, it lets a
    // thread that already holds it call SelectStar or run a pass without blocking itself.
    static std::recursive_timed_mutex mutex;
    return mutex;
}

CAnalysisSession::CAnalysisSession(const AnalysisSettings& settings)
    : m_settings(ClampAnalysisSettings(settings)), m_focusError(kNoFocusError) {}

void CAnalysisSession::SetSettings(const AnalysisSettings& settings) {
    // This replaces the rotation and annulus that DetectMask stored as well. The stack and the
    // alignment flags stay, so new settings alone do not bring back the first-pass alignment.
    m_settings = ClampAnalysisSettings(settings);
}

void CAnalysisSession::SetFocusSequence(FocusSequenceMode mode, int calibrationPass) {
    m_sequenceMode = mode;
    m_calibrationPass = calibrationPass;
}

int CAnalysisSession::EffectiveStackCount() const {
    // In a sequence, counts of 1 and 2 become 3, while 5 stays 5. The stored setting is not
    // touched and applies again once the mode is Idle.
    if (m_sequenceMode != FocusSequenceMode::Idle && m_settings.stackCount <= 3) {
        return 3;
    }
    return m_settings.stackCount;
}

void CAnalysisSession::SelectStar(int row, int column) {
    std::lock_guard lock(StackMutex());
    m_selectedRow = row;
    m_selectedColumn = column;
    // m_stacked keeps its old pixels until PrepareAndStack rebuilds it; the empty list is what
    // tells MeasureFocusError that there is nothing to measure.
    m_stack.clear();
}

const CFITSFile& CAnalysisSession::CurrentImageWithStatistics() {
    // Kept with the image until the next pass copies a new one over it.
    m_current.ComputeStatistics();
    return m_current;
}

// The observer is optional: with none set, these three helpers do nothing and the pass runs the
// same.
void CAnalysisSession::BeginStage(AnalysisStage stage, int stepCount) {
    if (m_observer != nullptr) {
        m_observer->StageStarted(stage, AnalysisStageText(stage), stepCount);
    }
}

void CAnalysisSession::StepStage() {
    if (m_observer != nullptr) {
        m_observer->StageStepped();
    }
}

void CAnalysisSession::StepPass() {
    if (m_observer != nullptr) {
        m_observer->PassStepped();
    }
}

AnalysisPassResult CAnalysisSession::RunAnalysisPass(const std::string& path) {
    ++m_passCount;
    AnalysisPassResult result;
    result.outcome = AnalysisPassResult::Outcome::Stopped;
    if (m_observer != nullptr) {
        m_observer->PassStarted(kAnalysisPassTitle, kAnalysisStageCount);
    }
    BeginStage(AnalysisStage::Acquire, 2);
    if (ExitRequested()) {
        return result;
    }

    m_working.Reset();
    m_working.path = path;
    result.format = LoadImageFile(m_working, &result.failure);
    if (!m_working.PixelsLoaded()) {
        result.outcome = AnalysisPassResult::Outcome::NotLoaded;
        return result;
    }
    m_current.CopyFrom(m_working);
    ApplyPixelAspect(m_working);
    // An image in which no pixel has a value (all NaN) is no image. The statistics are those
    // the star search needs next.
    m_working.ComputeStatistics();
    if (!m_working.statisticsValid) {
        result.failure = "no pixel of the image has a value";
        result.outcome = AnalysisPassResult::Outcome::NotLoaded;
        return result;
    }
    StepPass();
    StepStage();

    if (ExitRequested()) {
        return result;
    }
    ResetStackOnSizeChange();
    BeginStage(AnalysisStage::Center, 2);
    if (ExitRequested()) {
        return result;
    }
    const int previousRow = m_selectedRow;
    const int previousColumn = m_selectedColumn;
    LocateStar();
    m_star = {m_working.starRow,        m_working.starColumn, m_working.starRowFine,
              m_working.starColumnFine, m_working.starFlux,   m_working.background};
    m_noiseSigma = NoiseSigma(m_working);
    m_starFound = StarStandsOut(m_working, m_noiseSigma);
    result.starFound = m_starFound;

    if (!m_starFound) {
        // What the search found is noise: keep following the star where it was.
        m_selectedRow = previousRow;
        m_selectedColumn = previousColumn;
    }
    StepPass();
    StepStage();

    if (ExitRequested()) {
        return result;
    }
    if (m_starFound) {
        BeginStage(AnalysisStage::Prepare, EffectiveStackCount());
        if (ExitRequested() || !PrepareAndStack()) {
            return result;
        }
        StepPass();
    }

    if (ExitRequested()) {
        return result;
    }
    if (m_starFound && (m_alignPending || (m_settings.autoDetectMask && !m_alignedOnce))) {
        BeginStage(AnalysisStage::Detect, 2);
        DetectMask();
        m_alignPending = false;
        m_alignedOnce = true;
        result.aligned = true;
        StepPass();
        StepStage();
    }

    BeginStage(AnalysisStage::Estimate, 2);
    if (ExitRequested()) {
        return result;
    }
    if (m_starFound) {
        m_stacked.ComputeStatistics();
    }
    ShowAnalysisResult();
    StepPass();
    StepStage();
    result.outcome = HasFocusError() ? AnalysisPassResult::Outcome::Completed
                                     : AnalysisPassResult::Outcome::NotMeasured;
    result.focusError = FocusError();
    result.refusal = Refusal();
    return result;
}

void CAnalysisSession::ApplyPixelAspect(CFITSFile& image) const {
    const double aspect = m_settings.pixelAspectRatio;
    if (aspect != 1.0 && image.HasPixelMatrix()) {
        // The resampling writes into the image it would be reading, so it needs a separate source.
        // The width stays and only the rows change: 1001 rows at a ratio of 1.5 become 1501, the
        // fraction being cut off.
        const CFITSFile copy(image);
        // At least one row; the settings keep the ratio within 0.66..1.5.
        const auto rows = static_cast<int>(
            std::clamp(std::trunc(aspect * copy.height), 1.0, static_cast<double>(INT_MAX)));
        image.ResampleFrom(copy, copy.width, rows);
        // The resampled image is still the loaded file, header read and pixels loaded: nothing
        // may read the file into it again, which would give it back the file's size.
        image.path = copy.path;
        image.flags = copy.flags;
        image.headerRead = copy.headerRead;
        image.bitDepth = copy.bitDepth;
        image.axisCount = copy.axisCount;
        image.fitsStatus = copy.fitsStatus;
    }
}

void CAnalysisSession::ResetStackOnSizeChange() {
    // The stack's own entries are compared too: a pass stopped before the stacked image was
    // rebuilt leaves a newer entry than the stacked image.
    const auto differs = [this](const CFITSFile& image) {
        // A size of zero means the image was never filled and counts as no difference. Otherwise
        // the first pass would throw away a star selected before it.
        return (image.height > 0 && image.height != m_working.height) ||
               (image.width > 0 && image.width != m_working.width);
    };
    // Looking at the newest entry is enough, because a pass empties the list before it adds an
    // image of another size.
    if (differs(m_stacked) || (!m_stack.empty() && differs(m_stack.front()))) {
        std::lock_guard lock(StackMutex());
        m_stack.clear();
        m_stacked.Reset();
        // A position in an image of another size points at other sky. Clearing it makes LocateStar
        // search again.
        m_selectedRow = kNoStarPosition;
        m_selectedColumn = kNoStarPosition;
    }
}

void CAnalysisSession::LocateStar() {
    const bool firstPass = m_settings.autoDetectMask && !m_alignedOnce;
    if (firstPass || (m_selectedRow == kNoStarPosition && m_selectedColumn == kNoStarPosition)) {
        // The search result is the start of the measurement below.
        FindStar(m_working, kSearchCentroidRadius, m_selectedRow, m_selectedColumn,
                 m_exitRequested);
    }
    MeasureStarFrom(m_selectedRow, m_selectedColumn);
    if (StarStandsOut(m_working, NoiseSigma(m_working))) {
        return;
    }
    // The halving search samples one pixel in four at each level: on a large frame it can miss a
    // small star altogether and end on the noise. Look at the whole frame instead, for the block
    // that holds most light, and measure the star there as the search would have.
    int row = kNoStarPosition;
    int column = kNoStarPosition;
    if (BrightestBlock(m_working, row, column)) {
        RefineStar(m_working, kSearchCentroidRadius, row, column);
        MeasureStarFrom(m_working.starRow, m_working.starColumn);
    }
}

void CAnalysisSession::MeasureStarFrom(int row, int column) {
    const bool firstPass = m_settings.autoDetectMask && !m_alignedOnce;
    if (firstPass) {
        // First pass: grow the measuring radius until the star's half-flux diameter fits
        // comfortably inside it.
        GrowStarRadius(row, column, false);
    } else {
        RefineStar(m_working, m_settings.annulusRadius, row, column);
    }
    int centreRow = m_working.starRow;
    int centreColumn = m_working.starColumn;
    if (PulledOffPattern(centreRow, centreColumn)) {
        if (firstPass) {
            GrowStarRadius(centreRow, centreColumn, true);
        } else {
            RefineAboutCentre(m_settings.annulusRadius, centreRow, centreColumn);
        }
    }
    m_selectedRow = m_working.starRow;
    m_selectedColumn = m_working.starColumn;
}

void CAnalysisSession::GrowStarRadius(int row, int column, bool aboutCentre) {
    const int maxRadius =
        std::clamp(m_working.height / 16, kFirstPassRadiusFloor, kFirstPassRadiusCeiling);
    m_selectedRow = row;
    m_selectedColumn = column;
    int radius = kFirstPassRadiusStart;
    while (true) {
        if (aboutCentre) {
            RefineAboutCentre(radius, row, column);
        } else {
            RefineStar(m_working, radius, m_selectedRow, m_selectedColumn);
        }
        m_selectedRow = m_working.starRow;
        m_selectedColumn = m_working.starColumn;
        const double diameter = HalfFluxDiameter(m_working, radius, kHalfFlux);
        if (2.0 * diameter < radius) {
            break;
        }
        radius += kFirstPassRadiusStep;
        if (radius > maxRadius) {
            break;
        }
    }
    m_starExtentRadius = std::min(radius, kFirstPassRadiusCeiling);
}

bool CAnalysisSession::PulledOffPattern(int& row, int& column) const {
    int cx = column;
    int cy = row;
    CentreOnSpikeSymmetry(m_working, cx, cy);
    const double dx = cx - m_working.starColumnFine;
    const double dy = cy - m_working.starRowFine;
    if (!(dx * dx + dy * dy > kRecentreDistance * kRecentreDistance)) {
        return false;
    }
    row = cy;
    column = cx;
    return true;
}

void CAnalysisSession::RefineAboutCentre(int radius, int row, int column) {
    RefineStar(m_working, radius, row, column);
    const double dx = column - m_working.starColumnFine;
    const double dy = row - m_working.starRowFine;
    if (dx * dx + dy * dy > kRecentreDistance * kRecentreDistance) {
        // The centroid walks off the centre again: the centre of symmetry is the star.
        m_working.starRow = row;
        m_working.starColumn = column;
        m_working.starRowFine = row;
        m_working.starColumnFine = column;
        MeasureStarFlux(m_working, radius);
    }
}

bool CAnalysisSession::PrepareAndStack() {
    m_centreRow = m_working.height / 2;
    m_centreColumn = m_working.width / 2;
    // The fine position is used, so the shift has a fraction: a star at row 480.25 of 1000 rows
    // moves by 19.75 to row 500. Images shifted by whole pixels would blur the spikes when summed.
    m_working.ShiftImage(static_cast<float>(m_centreRow - m_working.starRowFine),
                         static_cast<float>(m_centreColumn - m_working.starColumnFine));
    // The uncovered border shows the sky level.
    m_working.ReplaceValue(OUTSIDE_IMAGE, m_working.background);

    // The newest copy goes to the head. A full stack recycles its oldest image, whose buffer
    // then takes the copy without a fresh allocation.
    if (!m_stack.empty() && static_cast<int>(m_stack.size()) >= EffectiveStackCount()) {
        // The splice relinks the list node and copies no pixels. With a stack of one, the oldest
        // image is already the head and the splice changes nothing.
        m_stack.splice(m_stack.begin(), m_stack, std::prev(m_stack.end()));
        m_stack.front().CopyFrom(m_working);
    } else {
        m_stack.emplace_front(m_working);
    }
    // Needed after the stack count was lowered: with 8 images and a new count of 3, the oldest is
    // reused for the new image and then five are removed from the tail.
    while (static_cast<int>(m_stack.size()) > EffectiveStackCount()) {
        m_stack.pop_back();
    }

    // The sum of the stack, newest first. Starting from a copy of the newest image gives the
    // same sums as adding it to zeros.
    bool first = true;
    // The sum is rebuilt from all the images on each pass, so an image that left the stack leaves
    // no trace and a sum cut short by a stop is not carried on.
    for (const CFITSFile& image : m_stack) {
        if (ExitRequested()) {
            return false;
        }
        if (first) {
            m_stacked.AllocatePixels(image.MatrixRows(), image.MatrixColumns());
            const float* from = image.Pixels();
            float* to = m_stacked.Pixels();
            ForEachValueRange(static_cast<std::size_t>(image.MatrixRows()) * image.MatrixColumns(),
                              [&](std::size_t begin, std::size_t end) {
                                  std::copy(from + begin, from + end, to + begin);
                              });
            m_stacked.flags = CFITSFile::kFlagsStackedImage;
            first = false;
        } else {
            m_stacked.AccumulateImage(image);
        }
        StepStage();
    }
    if (ExitRequested()) {
        return false;
    }
    // A single image is its own mean. A false from ScalePixels leads to the slower mean, pixel by
    // pixel, over the images that have a value there.
    if (m_stack.size() > 1 && !m_stacked.ScalePixels(1.0f / static_cast<float>(m_stack.size()))) {
        AverageDefinedValues(m_stack, m_stacked);
    }
    // Every image was shifted to put its star here, so the stacked star needs no new search.
    // DetectMask passes m_stacked on without a centre of its own.
    m_stacked.starColumnFine = m_centreColumn;
    m_stacked.starRowFine = m_centreRow;
    return true;
}

void CAnalysisSession::DetectMask() {
    if (m_stacked.width == 0) {
        return;
    }
    m_stacked.ComputeStatistics();
    if (m_settings.autoDetectMask && !m_alignedOnce) {
        const AnnulusSize annulus = FirstPassAnnulus(m_starExtentRadius);
        m_settings.annulusRadius = annulus.radius;
        m_settings.annulusWidth = annulus.width;
    }
    const int previousRotation = m_settings.maskRotation;
    const int radius = m_settings.annulusRadius;
    const int width = m_settings.annulusWidth;
    MeasureStarFlux(m_stacked, radius);
    const RingOffsetList& offsets = m_stacked.RingOffsets(radius, radius + width);
    int rotation = 0;
    if (m_settings.maskType == MaskType::Plus) {
        const double d0 = BestSpikeAngle(m_stacked, offsets, 30, 0, 60, 120);
        const double d1 = BestSpikeAngle(m_stacked, offsets, 30, 60, 60, 120);
        const double d2 = BestSpikeAngle(m_stacked, offsets, 30, 120, 60, 120);
        rotation = PlusRotationFromAngles(d0, d1, d2);
    } else {
        rotation = StandardRotationFromAngle(BestSpikeAngle(m_stacked, offsets, 45, 0, 180, 360));
    }
    // The light of the spikes themselves decides where the annulus's pixels disagree with it
    // (an annulus on a saturated or unresolved grating order, or in the dark gap between two).
    const double period = m_settings.maskType == MaskType::Plus ? 60.0 : 180.0;
    const SpikeRotation spikes =
        DetectSpikeRotation(m_stacked, m_settings.maskType, rotation, m_centreColumn, m_centreRow);
    if (spikes.found) {
        const double apart = spikes.rotation - NearestTwin(rotation, spikes.rotation, period);
        if (std::fabs(apart) > kRotationAgreement) {
            rotation = static_cast<int>(std::lround(spikes.rotation));
        }
    }
    // The mask stays as the user mounted it: of the rotations that show the same spikes, the
    // one nearest the rotation held so far (which the sign of the error refers to).
    // A rotation just past the end of the range is clamped to it and stays on its side (the
    // standard mask's range ends at 90 on one side and -89 on the other); one farther out is
    // taken as its twin within the range.
    // The Plus mask's range spans more than its period, so every rotation has a twin inside it
    // and none is clamped.
    const RotationRange range = MaskRotationRange(m_settings.maskType);
    const int step = static_cast<int>(period);
    const int slack = range.maximum - range.minimum < step ? kRangeSlack : 0;
    int held = static_cast<int>(std::lround(NearestTwin(rotation, previousRotation, period)));
    while (held < range.minimum - slack) {
        held += step;
    }
    while (held > range.maximum + slack) {
        held -= step;
    }
    m_settings.maskRotation = std::clamp(held, range.minimum, range.maximum);
}

const MaskZones& CAnalysisSession::Zones() {
    const AnalysisSettings& s = m_settings;
    if (!m_zonesValid || m_zonesType != s.maskType || m_zonesRotation != s.maskRotation ||
        m_zonesRadius != s.annulusRadius || m_zonesWidth != s.annulusWidth) {
        // Built only when the mask type or geometry differs from the stored key, so passes with
        // unchanged settings reuse the zones. The returned reference is to this member, whose
        // content changes with the next rebuild.
        m_zones = BuildZones(s.maskType, s.maskRotation, s.annulusRadius, s.annulusWidth);
        m_zonesValid = true;
        m_zonesType = s.maskType;
        m_zonesRotation = s.maskRotation;
        m_zonesRadius = s.annulusRadius;
        m_zonesWidth = s.annulusWidth;
    }
    return m_zones;
}

void CAnalysisSession::MeasureFocusError() {
    m_focusError = kNoFocusError;
    m_checkedError = kNoFocusError;
    m_checkedConfidence = 0.0;
    m_checkedFromFit = false;
    m_refusal.clear();
    m_fitted = FittedFocusResult{};
    if (!m_starFound || m_stack.empty()) {
        m_refusal = kRefusalNoStar;
        return;
    }
    const int minimumZonePixels = kMinimumSpikePixels;
    const AnalysisSettings& s = m_settings;
    std::array<double, 3> zoneSectors{};
    if (s.maskType == MaskType::Plus) {
        const PlusFocusResult plus =
            PlusFocusError(m_stacked, Zones(), s.maskRotation, s.annulusRadius, s.annulusWidth,
                           m_centreColumn, m_centreRow, m_activeOffset, minimumZonePixels);
        m_focusError = plus.error;
        if (m_focusError != kNoFocusError) {
            m_sectorErrors = plus.sectorErrors;
            zoneSectors = plus.sectorErrors;
        }
    } else {
        m_focusError =
            StandardFocusError(m_stacked, Zones(), s.annulusRadius, s.annulusWidth, m_centreColumn,
                               m_centreRow, m_activeOffset, minimumZonePixels);
    }
    // The fitted estimate reads the same stacked image around the same centre, with the
    // rotation the zones were built for.
    m_fitted = FitFocusError(m_stacked, s.maskType, s.maskRotation, m_centreColumn, m_centreRow,
                             m_activeOffset);
    if (!m_fitted.measured) {
        m_fitted.error = kNoFocusError;
        // Without spike lines that the fit can follow there is no pattern to trust a zone
        // reading on: no mask, another mask, or spikes lost in the noise.
        m_refusal = m_fitted.refusal != nullptr ? m_fitted.refusal : kRefusalNoSpikes;
        return;
    }
    if (s.maskType == MaskType::Plus) {
        m_fittedSectorErrors = m_fitted.sectorErrors;
    }
    m_checkedConfidence = m_fitted.confidence;
    const double apart = std::fabs(m_focusError - m_fitted.error);
    const double agreement = s.maskType == MaskType::Plus || m_fitted.confidence >= kPreciseFit
                                 ? kAgreementPixelsTight
                                 : kAgreementPixelsLoose;
    const double limit = agreement + kAgreementFraction * std::fabs(m_fitted.error);
    if (m_focusError != kNoFocusError && apart <= limit) {
        m_checkedError = m_focusError;
        m_checkedSectors = zoneSectors;
        // Two independent readings that differ by nearly all they may are no more certain
        // than that difference: a reading near focus whose sign the difference could turn is
        // not trusted.
        m_checkedConfidence = m_fitted.confidence * (1.0 - (apart / limit) * (apart / limit));
    } else if (m_fitted.confidence < kOverrideConfidence) {
        // The two readings disagree and the lines do not fit the light well enough to decide
        // between them.
        m_checkedConfidence = 0.0;
        m_refusal = kRefusalReadingsDisagree;
    } else {
        // The zone fit reads something the spike lines do not show (an annulus on unresolved
        // spikes, a reading folded back far from focus): the lines decide.
        m_checkedError = m_fitted.error;
        m_checkedSectors = m_fitted.sectorErrors;
        m_checkedFromFit = true;
    }
}

double CAnalysisSession::FocusError() const {
    if (m_settings.estimate == FocusEstimate::Fitted) {
        return m_fitted.measured ? m_fitted.error : kNoFocusError;
    }
    return m_checkedError;
}

bool CAnalysisSession::HasFocusError() const {
    // The exact comparison works because kNoFocusError is assigned as a constant and not
    // calculated.
    return FocusError() != kNoFocusError;
}

double CAnalysisSession::Confidence() const {
    if (!HasFocusError()) {
        return 0.0;
    }
    return m_settings.estimate == FocusEstimate::Fitted ? m_fitted.confidence : m_checkedConfidence;
}

const std::string& CAnalysisSession::Refusal() const {
    static const std::string none;
    return HasFocusError() ? none : m_refusal;
}

const std::array<double, 3>& CAnalysisSession::SectorFocusErrors() const {
    return m_settings.estimate == FocusEstimate::Fitted ? m_fittedSectorErrors : m_checkedSectors;
}

void CAnalysisSession::ShowAnalysisResult() {
    // Must come first, since the advice below is worded from the error measured here.
    MeasureFocusError();
    AnalysisReport report;
    report.path = m_working.path;
    // The stack fills by one image a pass, so this can be below the effective count: on the second
    // pass with a count of 5 the report gets 2 and 5.
    report.stackSize = StackSize();
    report.effectiveStackCount = EffectiveStackCount();
    report.activeOffset = m_activeOffset;
    report.calibrating = m_sequenceMode == FocusSequenceMode::Calibrating;
    report.calibrationPass = m_calibrationPass;
    report.advice = Advice(false);
    // Stored before the observer is told, so Report gives the same text whether or not one is set.
    m_report = FormatAnalysisReport(report);
    if (m_observer != nullptr) {
        m_observer->ResultReady(m_report);
    }
}

std::string CAnalysisSession::Advice(bool spoken) const {
    // Worded from the current error at each call, so a change of estimate shows here at once,
    // while m_report keeps its text until the next pass.
    return FormatFocusResult(FocusError(), m_activeOffset, m_settings.focusInDown, spoken);
}

}  // namespace vexalo
