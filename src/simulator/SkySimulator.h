#pragma once

#include "simulator/Camera.h"
#include "simulator/DiffractionRenderer.h"
#include "simulator/GroundTruth.h"
#include "simulator/ImageEncoding.h"

namespace vexalo::sim {

// One simulated exposure with what it truly shows.
struct SimulatedImage {
    Frame frame;
    double defocusWaves = 0.0;
    StarPosition star;  // where the unaberrated star centres in this frame
    FocusTruth truth;
};

// A star imaged through the focus mask onto the camera: the optics render the diffraction
// pattern for the frame's defocus and sub-pixel star position, the camera exposes it, and the
// ground truth comes from the same geometry.
class CSkySimulator {
public:
    CSkySimulator(const OpticsSettings& optics, const CameraSettings& camera,
                  double comaWaves = 0.0);

    SimulatedImage Render(int index, double defocusWaves);

    // An upper bound of the bytes that a simulator with these settings holds while it renders
    // a frame, the frame included, known before anything is allocated.
    static double PeakBytes(const OpticsSettings& optics, const CameraSettings& camera);

    CDiffractionRenderer& Renderer() { return m_renderer; }
    const CCamera& Camera() const { return m_camera; }
    double ComaWaves() const { return m_coma; }

private:
    CDiffractionRenderer m_renderer;
    CCamera m_camera;
    double m_coma;
    std::vector<float> m_psf;
};

}  // namespace vexalo::sim
