#pragma once

#include <optional>

namespace vexalo::sim {

// The largest defocus (waves at the reference wavelength, either sign) that is rendered; a
// larger one spreads the pattern far beyond any grid.
inline constexpr double kMaxDefocusWaves = 100.0;

// The positions a focuser can reach, in its own steps.
struct FocuserRange {
    double minimum = 0.0;
    double maximum = 0.0;
};

// Where a focuser stands, in its own steps. The INDI focuser reads it from a server; the
// built-in simulated focuser answers in-process.
class IFocuserPosition {
public:
    virtual ~IFocuserPosition() = default;
    // The current position; throws std::runtime_error when it cannot be had.
    virtual double Position() = 0;
    // The range the focuser reports for its position, when it reports one.
    virtual std::optional<FocuserRange> Range() { return std::nullopt; }
};

// The defocus W = (position - best) * wavesPerStep of a focuser position, after checking that
// the position is a number within the focuser's range (when there is one) and that W is finite
// and within kMaxDefocusWaves. Throws std::runtime_error saying which check failed.
double DefocusFromPosition(double position, const std::optional<FocuserRange>& range,
                           double bestPosition, double wavesPerStep);

// What the next image's defocus is: asked once before each image.
class IFocusModel {
public:
    virtual ~IFocusModel() = default;
    // Defocus W in waves at the reference wavelength.
    virtual double DefocusWaves() = 0;
    // The focuser position the last answer came from, when there is a focuser.
    virtual std::optional<double> LastPosition() const { return std::nullopt; }
};

// A focus set by hand.
class CFixedFocus : public IFocusModel {
public:
    explicit CFixedFocus(double defocusWaves) : m_defocus(defocusWaves) {}
    double DefocusWaves() override { return m_defocus; }

private:
    double m_defocus;
};

// A focus that follows a focuser: W = (position - best) * wavesPerStep.
class CFocuserFocusModel : public IFocusModel {
public:
    CFocuserFocusModel(IFocuserPosition& focuser, double bestPosition, double wavesPerStep)
        : m_focuser(focuser), m_best(bestPosition), m_wavesPerStep(wavesPerStep) {}

    // Throws std::runtime_error when the focuser cannot be read or its position is unusable.
    double DefocusWaves() override {
        const double position = m_focuser.Position();
        const double defocus =
            DefocusFromPosition(position, m_focuser.Range(), m_best, m_wavesPerStep);
        m_last = position;
        return defocus;
    }
    std::optional<double> LastPosition() const override { return m_last; }

private:
    IFocuserPosition& m_focuser;
    double m_best;
    double m_wavesPerStep;
    std::optional<double> m_last;
};

}  // namespace vexalo::sim
