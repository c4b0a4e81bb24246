#pragma once

#include <complex>
#include <memory>
#include <vector>

#include "simulator/MaskLayout.h"

namespace vexalo::sim {

// The telescope, the mask and the light: what stays the same from image to image.
struct OpticsSettings {
    MaskType mask = MaskType::Standard;
    double rotation = 0.0;                      // mask rotation f, degrees
    PlusLayout plusLayout = PlusLayout::Wedge;  // how the Plus mask's gratings share the pupil
    // The pupil and image grid is grid x grid samples. The pupil radius at the reference
    // wavelength is pupilFraction x grid samples: at 0.25 the diffraction scale lambda / D is 2
    // pixels at the reference wavelength whatever the grid; a larger grid gives a finer pupil
    // and a wider field (grid pixels) before the pattern wraps round.
    int grid = 1024;
    double pupilFraction = 0.25;
    int wavelengths = 13;  // sampled evenly over the band; 1 = the reference only
    double shortestNm = 400.0;
    double longestNm = 700.0;
    double referenceNm = 550.0;
    // Distance (pixels) of a grating's first order from the region's image at the reference
    // wavelength; the order moves in proportion to the wavelength, so the orders of all the
    // wavelengths smear into the spike.
    double firstOrderPixels = 40.0;
    int threads = 0;  // worker threads; 0 = one per core
    // When 0 or more, only this region of the mask lets light through: its spike alone, for
    // checking where each region's light goes.
    int onlyRegion = -1;
};

// What changes from image to image.
struct Aberrations {
    double defocusWaves = 0.0;  // W: W (r / R)^2 waves at the reference wavelength
    double comaWaves = 0.0;     // Wc: Wc rho^3 cos(theta), theta from the image's +column axis
    double shiftColumns = 0.0;  // shift of the whole pattern (pixels), as a tilt of the
    double shiftRows = 0.0;     // wavefront: exact for sub-pixel positions and seeing jitter
};

// Sums over one region of the pupil (sampled at the reference wavelength, whole region, slots
// open and closed alike) of the quantities whose means give the shift of the region's light:
// the mean wavefront gradient.
struct RegionMoments {
    double count = 0.0;
    double sumU = 0.0;
    double sumV = 0.0;
    double sumComaU = 0.0;  // d(rho^2 u)/du = 3u^2 + v^2
    double sumComaV = 0.0;  // d(rho^2 u)/dv = 2uv
};

// Broadband Fraunhofer imaging of a point source through the masked pupil: one FFT per
// wavelength (FFTW, single precision), the pupil scaled as R = R0 lambda0 / lambda so that every
// wavelength lands on the same pixel grid, and the intensities summed with equal photon counts
// per wavelength. The FFT plans are made once and shared by the worker threads, each with one
// work buffer of its own; wavelength j is summed into lane j mod 4 and the lanes are added in
// order, so the result is bit for bit the same whatever the number of threads.
//
// Memory is bounded whatever the number of wavelengths: a work buffer per thread (at most 4),
// the lanes (the first one is the caller's psf) and, per wavelength, only the runs of open
// pupil samples along the rows; the phase of each sample is worked out when it is rendered.
class CDiffractionRenderer {
public:
    explicit CDiffractionRenderer(const OpticsSettings& settings);

    // The worker threads that these settings get: the threads asked for (0 = one per core),
    // at most 4 and at most one per wavelength.
    static int ThreadsFor(const OpticsSettings& settings);
    // An upper bound of the bytes that a renderer with these settings holds, its psf included,
    // known before anything is allocated. The settings are assumed valid.
    static double PeakBytes(const OpticsSettings& settings);
    ~CDiffractionRenderer();
    CDiffractionRenderer(const CDiffractionRenderer&) = delete;
    CDiffractionRenderer& operator=(const CDiffractionRenderer&) = delete;

    // The point-spread function on grid x grid pixels, row-major, summing to 1 over the grid.
    // The light of an unaberrated, unshifted star centres on pixel (grid / 2, grid / 2).
    void Render(const Aberrations& aberrations, std::vector<float>& psf);

    const OpticsSettings& Settings() const { return m_settings; }
    const CMaskLayout& Layout() const { return m_layout; }
    int Grid() const { return m_settings.grid; }
    // Pupil radius at the reference wavelength, in pupil samples.
    double PupilRadius() const { return m_settings.grid * m_settings.pupilFraction; }
    const std::vector<double>& WavelengthsNm() const { return m_wavelengths; }
    const std::vector<RegionMoments>& Moments() const { return m_moments; }
    int ThreadCount() const { return m_threadCount; }

private:
    // Open pupil samples next to each other on one row of the grid.
    struct Run {
        int index;  // of the first sample, into the grid
        int length;
    };
    struct Wavelength {
        double nm;
        double waveScale;  // lambda0 / lambda: waves at lambda per wave at lambda0
        double radius;     // pupil radius R_lambda in samples
        float intensityScale;
        int extent;  // the pupil lies within this many rows and columns of the grid centre
        std::vector<Run> runs;
    };
    struct Plan;

    void RenderLane(int lane, const Aberrations& aberrations, std::complex<float>* work,
                    float* sum);
    void DestroyPlans();
    void FreeBuffers();

    OpticsSettings m_settings;
    CMaskLayout m_layout;
    std::vector<double> m_wavelengths;
    std::vector<Wavelength> m_pupils;
    std::vector<RegionMoments> m_moments;
    std::unique_ptr<Plan> m_plan;
    int m_threadCount = 1;
    // One per thread, from fftwf_malloc.
    std::vector<std::complex<float>*> m_buffers;
    // Lanes 1 to 3 (those that the wavelengths fill); lane 0 is the psf being rendered.
    std::vector<std::vector<float>> m_lanes;
};

}  // namespace vexalo::sim
