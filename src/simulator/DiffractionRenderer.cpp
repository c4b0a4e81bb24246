#include "simulator/DiffractionRenderer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace vexalo::sim {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegree = std::numbers::pi / 180.0;
// Wavelength j is summed into lane j mod kLanes; the lanes are added in order at the end.
constexpr int kLanes = 4;

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

double Fraction(double t) {
    return t - std::floor(t);
}

// Side of the square blocks of a transpose. Rows of a power-of-two grid are a power of two
// bytes apart and fall into one cache set, so a block must not span more rows than the cache
// has ways.
constexpr int kTransposeBlock = 8;

// out[i] += scale |field[i]|^2 for count interleaved complex values.
void AddIntensity(const float* field, float scale, int count, float* out) {
    for (int i = 0; i < count; ++i) {
        const float re = field[2 * i];
        const float im = field[2 * i + 1];
        out[i] += scale * (re * re + im * im);
    }
}

// Transposes the square n x n matrix a in place, in blocks. Only rows from `first` to `last`
// may be non-zero: where both a block and its mirror lie in rows outside them, there is
// nothing to swap.
template <class T>
void TransposeInPlace(T* a, int n, int first, int last) {
    auto zeroRows = [first, last](int r0, int r1) { return r1 <= first || r0 > last; };
    for (int r0 = 0; r0 < n; r0 += kTransposeBlock) {
        const int r1 = std::min(n, r0 + kTransposeBlock);
        for (int c0 = r0; c0 < n; c0 += kTransposeBlock) {
            const int c1 = std::min(n, c0 + kTransposeBlock);
            if (zeroRows(r0, r1) && zeroRows(c0, c1)) {
                continue;
            }
            for (int r = r0; r < r1; ++r) {
                T* row = a + static_cast<std::size_t>(r) * n;
                for (int c = (c0 == r0 ? r + 1 : c0); c < c1; ++c) {
                    std::swap(row[c], a[static_cast<std::size_t>(c) * n + r]);
                }
            }
        }
    }
}

// Upper bound of the runs of open samples on one row of a pupil of the given extent: the
// grating phase changes by at most 2 periodsPerRadius across the pupil, each period opens one
// run, and each boundary between regions (a row crosses at most a dozen) may cut one more.
std::size_t RunsPerRowBound(int extent, double periodsPerRadius) {
    const double byGrating = std::ceil(2.0 * periodsPerRadius) + 12.0;
    return static_cast<std::size_t>(std::min(2.0 * extent + 1.0, byGrating));
}

}  // namespace

struct CDiffractionRenderer::Plan {
    fftwf_plan row = nullptr;   // one row of the pupil buffer, in place
    fftwf_plan rows = nullptr;  // every row of the transposed buffer, in place
};

CDiffractionRenderer::CDiffractionRenderer(const OpticsSettings& settings)
    : m_settings(settings), m_layout(settings.mask, settings.rotation, settings.plusLayout) {
    const int n = settings.grid;
    if (n < 64 || n > 8192 || n % 2 != 0) {
        throw std::invalid_argument("the grid must be an even number from 64 to 8192");
    }
    if (!(settings.pupilFraction > 0.0) || settings.pupilFraction >= 0.5) {
        throw std::invalid_argument("the pupil radius must be less than half the grid");
    }
    if (settings.wavelengths < 1) {
        throw std::invalid_argument("at least one wavelength is needed");
    }
    const double r0 = PupilRadius();
    const double lambda0 = settings.referenceNm;
    if (settings.wavelengths == 1) {
        m_wavelengths.push_back(lambda0);
    } else {
        for (int j = 0; j < settings.wavelengths; ++j) {
            m_wavelengths.push_back(settings.shortestNm +
                                    (settings.longestNm - settings.shortestNm) * j /
                                        (settings.wavelengths - 1));
        }
    }
    if (r0 * lambda0 / m_wavelengths.front() >= n / 2.0) {
        throw std::invalid_argument("the pupil of the shortest wavelength does not fit the grid");
    }

    // The grating of each region: its vector along the region's spike, in slots per pupil
    // radius chosen so that the first order lies firstOrderPixels from the region's image at
    // the reference wavelength (a period of grid / firstOrderPixels samples at radius R0).
    const double periodsPerRadius = settings.firstOrderPixels * r0 / n;
    std::vector<double> gu;
    std::vector<double> gv;
    for (const RegionInfo& region : m_layout.Regions()) {
        gu.push_back(std::cos(region.spikeAngle * kDegree) * periodsPerRadius);
        gv.push_back(std::sin(region.spikeAngle * kDegree) * periodsPerRadius);
    }

    const int half = n / 2;
    for (const double nm : m_wavelengths) {
        Wavelength w;
        w.nm = nm;
        w.waveScale = lambda0 / nm;
        const double radius = r0 * lambda0 / nm;
        w.radius = radius;
        const int extent = static_cast<int>(std::ceil(radius));
        w.extent = extent;
        std::size_t samples = 0;
        for (int y = -extent; y <= extent; ++y) {
            for (int x = -extent; x <= extent; ++x) {
                const double u = x / radius;
                const double v = y / radius;
                const int region = m_layout.RegionAt(u, v);
                if (region < 0 || (settings.onlyRegion >= 0 && region != settings.onlyRegion)) {
                    continue;
                }
                // Open and closed slots of equal width along the grating vector.
                if (Fraction(u * gu[region] + v * gv[region]) >= 0.5) {
                    continue;
                }
                const int index = (y + half) * n + (x + half);
                if (!w.runs.empty() && w.runs.back().index + w.runs.back().length == index) {
                    ++w.runs.back().length;
                } else {
                    w.runs.push_back({index, 1});
                }
                ++samples;
            }
        }
        if (samples == 0) {
            throw std::invalid_argument("no light passes the mask");
        }
        w.runs.shrink_to_fit();
        // Parseval: the unnormalised FFT carries n^2 times the pupil's energy.
        w.intensityScale =
            static_cast<float>(1.0 / (static_cast<double>(n) * n * static_cast<double>(samples) *
                                      static_cast<double>(m_wavelengths.size())));
        m_pupils.push_back(std::move(w));
    }

    // The moments of each whole region at the reference sampling, for the ground truth.
    m_moments.assign(m_layout.RegionCount(), RegionMoments{});
    const int extent = static_cast<int>(std::ceil(r0));
    for (int y = -extent; y <= extent; ++y) {
        for (int x = -extent; x <= extent; ++x) {
            const double u = x / r0;
            const double v = y / r0;
            const int region = m_layout.RegionAt(u, v);
            if (region < 0) {
                continue;
            }
            RegionMoments& m = m_moments[region];
            m.count += 1.0;
            m.sumU += u;
            m.sumV += v;
            m.sumComaU += 3.0 * u * u + v * v;
            m.sumComaV += 2.0 * u * v;
        }
    }

    m_threadCount = ThreadsFor(settings);

    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    for (int t = 0; t < m_threadCount; ++t) {
        auto* buffer =
            static_cast<std::complex<float>*>(fftwf_malloc(sizeof(std::complex<float>) * cells));
        if (buffer == nullptr) {
            FreeBuffers();
            throw std::bad_alloc();
        }
        m_buffers.push_back(buffer);
    }
    m_lanes.assign(std::min<std::size_t>(kLanes, m_wavelengths.size()) - 1,
                   std::vector<float>(cells, 0.0f));

    // The 2-D transform as row transforms, a transpose in place and row transforms again: only
    // the rows that hold the pupil need the first pass, and rows are what FFTW's estimating
    // planner handles fastest. FFTW_ESTIMATE chooses the algorithm without timing it (and
    // leaves the buffer alone), so the same build always computes the same numbers and a seed
    // reproduces an image exactly. Every buffer comes from fftwf_malloc and every row starts a
    // multiple of 8 n bytes in, so all share the alignment of the planning buffer.
    m_plan = std::make_unique<Plan>();
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        int length[1] = {n};
        auto* a = reinterpret_cast<fftwf_complex*>(m_buffers[0]);
        m_plan->row = fftwf_plan_many_dft(1, length, 1, a, nullptr, 1, n, a, nullptr, 1, n,
                                          FFTW_FORWARD, FFTW_ESTIMATE);
        m_plan->rows = fftwf_plan_many_dft(1, length, n, a, nullptr, 1, n, a, nullptr, 1, n,
                                           FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (m_plan->row == nullptr || m_plan->rows == nullptr) {
        DestroyPlans();
        FreeBuffers();
        throw std::runtime_error("FFTW could not plan the transform");
    }
}

void CDiffractionRenderer::DestroyPlans() {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    if (m_plan->row != nullptr) {
        fftwf_destroy_plan(m_plan->row);
    }
    if (m_plan->rows != nullptr) {
        fftwf_destroy_plan(m_plan->rows);
    }
    m_plan->row = nullptr;
    m_plan->rows = nullptr;
}

void CDiffractionRenderer::FreeBuffers() {
    for (auto* b : m_buffers) {
        fftwf_free(b);
    }
    m_buffers.clear();
}

CDiffractionRenderer::~CDiffractionRenderer() {
    DestroyPlans();
    FreeBuffers();
}

int CDiffractionRenderer::ThreadsFor(const OpticsSettings& settings) {
    unsigned threads = settings.threads > 0 ? static_cast<unsigned>(settings.threads)
                                            : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, kLanes);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, settings.wavelengths)));
    return static_cast<int>(threads);
}

double CDiffractionRenderer::PeakBytes(const OpticsSettings& settings) {
    const double n = settings.grid;
    const double cells = n * n;
    const int wavelengths = std::max(1, settings.wavelengths);
    const double work = ThreadsFor(settings) * sizeof(std::complex<float>) * cells;
    const double lanes = std::min(kLanes, wavelengths) * sizeof(float) * cells;
    // The runs of every wavelength, each within its pupil's extent.
    const double r0 = settings.grid * settings.pupilFraction;
    const double periodsPerRadius = settings.firstOrderPixels * r0 / n;
    double runs = 0.0;
    for (int j = 0; j < wavelengths; ++j) {
        const double nm = wavelengths == 1
                              ? settings.referenceNm
                              : settings.shortestNm + (settings.longestNm - settings.shortestNm) *
                                                          j / (wavelengths - 1);
        const int extent = static_cast<int>(std::ceil(r0 * settings.referenceNm / nm));
        runs += (2.0 * extent + 1.0) *
                static_cast<double>(RunsPerRowBound(extent, periodsPerRadius)) * sizeof(Run);
    }
    // FFTW's plans and twiddle factors, the buffers its row plans take while they run, and
    // the renderer's small tables.
    const double plans = 4e6 + 64.0 * n * ThreadsFor(settings);
    return work + lanes + runs + plans;
}

void CDiffractionRenderer::RenderLane(int lane, const Aberrations& ab, std::complex<float>* work,
                                      float* sum) {
    const int n = m_settings.grid;
    const int half = n / 2;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::fill(sum, sum + cells, 0.0f);
    const int laneCount = static_cast<int>(m_lanes.size()) + 1;
    for (std::size_t j = static_cast<std::size_t>(lane); j < m_pupils.size(); j += laneCount) {
        const Wavelength& w = m_pupils[j];
        const int firstRow = half - w.extent;
        const int lastRow = half + w.extent;
        std::memset(static_cast<void*>(work), 0, sizeof(std::complex<float>) * cells);
        // Phase in radians: the aberrations are given in waves at the reference wavelength,
        // hence lambda0 / lambda waves here; the tilt moves every wavelength by the same pixels.
        const double defocus = kTwoPi * ab.defocusWaves * w.waveScale;
        const double coma = kTwoPi * ab.comaWaves * w.waveScale;
        const double tiltX = kTwoPi * ab.shiftColumns / n;
        const double tiltY = kTwoPi * ab.shiftRows / n;
        const double radius = w.radius;
        for (const Run& run : w.runs) {
            // The sample's pupil position and its single-precision terms, as the pupil
            // coordinates u = x / R, v = y / R give them.
            const int y = run.index / n - half;
            const int x0 = run.index % n - half;
            const double v = y / radius;
            const float yf = static_cast<float>(y);
            std::complex<float>* out = work + run.index;
            for (int k = 0; k < run.length; ++k) {
                const int x = x0 + k;
                const double u = x / radius;
                const double rho2 = u * u + v * v;
                const float rho2f = static_cast<float>(rho2);
                const float comaTerm = static_cast<float>(rho2 * u);  // rho^3 cos(theta)
                const float xf = static_cast<float>(x);
                const double phase = defocus * rho2f + coma * comaTerm + tiltX * xf + tiltY * yf;
                out[k] = {static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
            }
        }
        // Along x, only where the pupil is; then the transpose, the other rows zero.
        for (int row = firstRow; row <= lastRow; ++row) {
            auto* r = reinterpret_cast<fftwf_complex*>(work + static_cast<std::size_t>(row) * n);
            fftwf_execute_dft(m_plan->row, r, r);
        }
        TransposeInPlace(work, n, firstRow, lastRow);
        // Along y: work[kx][ky] is the field at frequency (ky, kx).
        fftwf_execute_dft(m_plan->rows, reinterpret_cast<fftwf_complex*>(work),
                          reinterpret_cast<fftwf_complex*>(work));
        // The lane keeps the transposed layout; frequency k lands on pixel (k + n/2) mod n, so
        // the zero shift is at n/2.
        const float scale = w.intensityScale;
        for (int kx = 0; kx < n; ++kx) {
            const float* in = reinterpret_cast<const float*>(work) +
                              2 * static_cast<std::size_t>(kx) * static_cast<std::size_t>(n);
            float* out = sum + static_cast<std::size_t>((kx + half) % n) * n;
            AddIntensity(in, scale, half, out + half);
            AddIntensity(in + n, scale, half, out);
        }
    }
}

void CDiffractionRenderer::Render(const Aberrations& aberrations, std::vector<float>& psf) {
    const int n = m_settings.grid;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    psf.resize(cells);
    const int laneCount = static_cast<int>(m_lanes.size()) + 1;
    auto laneSum = [this, &psf](int lane) {
        return lane == 0 ? psf.data() : m_lanes[static_cast<std::size_t>(lane - 1)].data();
    };
    if (m_threadCount <= 1) {
        for (int lane = 0; lane < laneCount; ++lane) {
            RenderLane(lane, aberrations, m_buffers[0], laneSum(lane));
        }
    } else {
        std::vector<std::thread> workers;
        for (int t = 1; t < m_threadCount; ++t) {
            workers.emplace_back([this, t, laneCount, &aberrations, &laneSum] {
                for (int lane = t; lane < laneCount; lane += m_threadCount) {
                    RenderLane(lane, aberrations, m_buffers[static_cast<std::size_t>(t)],
                               laneSum(lane));
                }
            });
        }
        for (int lane = 0; lane < laneCount; lane += m_threadCount) {
            RenderLane(lane, aberrations, m_buffers[0], laneSum(lane));
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    // The lanes added in order into lane 0, then transposed back to rows of the image.
    for (const std::vector<float>& lane : m_lanes) {
        for (std::size_t i = 0; i < cells; ++i) {
            psf[i] += lane[i];
        }
    }
    TransposeInPlace(psf.data(), n, 0, n - 1);
}

}  // namespace vexalo::sim
