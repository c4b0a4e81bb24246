#include "simulator/SkySimulator.h"

#include <cmath>

namespace vexalo::sim {

CSkySimulator::CSkySimulator(const OpticsSettings& optics, const CameraSettings& camera,
                             double comaWaves)
    : m_renderer(optics), m_camera(camera), m_coma(comaWaves) {}

SimulatedImage CSkySimulator::Render(int index, double defocusWaves) {
    SimulatedImage image;
    image.defocusWaves = defocusWaves;
    image.star = m_camera.Position(index);
    // The whole pixels place the pattern; the fraction moves it by a wavefront tilt.
    const double anchorRow = std::floor(image.star.row);
    const double anchorCol = std::floor(image.star.col);
    Aberrations aberrations;
    aberrations.defocusWaves = defocusWaves;
    aberrations.comaWaves = m_coma;
    aberrations.shiftRows = image.star.row - anchorRow;
    aberrations.shiftColumns = image.star.col - anchorCol;
    m_renderer.Render(aberrations, m_psf);
    image.frame.width = m_camera.Settings().width;
    image.frame.height = m_camera.Settings().height;
    m_camera.Expose(m_psf, m_renderer.Grid(), static_cast<int>(anchorRow),
                    static_cast<int>(anchorCol), index, image.frame.adu);
    image.truth =
        ComputeFocusTruth(m_renderer, defocusWaves, m_coma, image.star.row, image.star.col);
    return image;
}

}  // namespace vexalo::sim
