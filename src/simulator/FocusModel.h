#pragma once

#include <optional>

namespace vexalo::sim {

// Where a focuser stands, in its own steps. The INDI focuser reads it from a server; the
// built-in simulated focuser answers in-process.
class IFocuserPosition {
public:
    virtual ~IFocuserPosition() = default;
    // The current position; throws std::runtime_error when it cannot be had.
    virtual double Position() = 0;
};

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

    double DefocusWaves() override {
        m_last = m_focuser.Position();
        return (*m_last - m_best) * m_wavesPerStep;
    }
    std::optional<double> LastPosition() const override { return m_last; }

private:
    IFocuserPosition& m_focuser;
    double m_best;
    double m_wavesPerStep;
    std::optional<double> m_last;
};

}  // namespace vexalo::sim
