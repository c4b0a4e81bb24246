#include "simulator/SkySimulator.h"

#include <algorithm>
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
    // A star drifted farther than the grid beyond the frame leaves no light on it wherever it
    // is; its anchor is held there, within the range of an int.
    const int grid = m_renderer.Grid();
    const int placedRow = static_cast<int>(std::clamp(
        anchorRow, -grid - 1.0, static_cast<double>(m_camera.Settings().height) + grid + 1.0));
    const int placedCol = static_cast<int>(std::clamp(
        anchorCol, -grid - 1.0, static_cast<double>(m_camera.Settings().width) + grid + 1.0));
    Aberrations aberrations;
    aberrations.defocusWaves = defocusWaves;
    aberrations.comaWaves = m_coma;
    aberrations.shiftRows = image.star.row - anchorRow;
    aberrations.shiftColumns = image.star.col - anchorCol;
    m_renderer.Render(aberrations, m_psf);
    image.frame.width = m_camera.Settings().width;
    image.frame.height = m_camera.Settings().height;
    m_camera.Expose(m_psf, grid, placedRow, placedCol, index, image.frame.adu);
    image.truth =
        ComputeFocusTruth(m_renderer, defocusWaves, m_coma, image.star.row, image.star.col);
    return image;
}

double CSkySimulator::PeakBytes(const OpticsSettings& optics, const CameraSettings& camera) {
    return CDiffractionRenderer::PeakBytes(optics) + CCamera::PeakBytes(camera, optics.grid);
}

}  // namespace vexalo::sim
