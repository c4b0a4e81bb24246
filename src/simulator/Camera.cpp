/*
 * Places a point-spread function on an empty frame and turns it into sensor counts with sky,
 * photon noise, read noise, clipping and hot pixels. The constructor settles the star's start and
 * draws the hot pixels once; after that the camera does not change, so Position and Expose can be
 * called for frames in any order. Each builds its own generator from the seed, a stream number and
 * the frame number. Expose does not consult Position: the anchor and the psf passed in carry the
 * star's place.
 */
#include "simulator/Camera.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vexalo::sim {

namespace {

// Independent streams for the positions, the pixels and the hot pixels of each frame.
enum Stream : std::uint64_t { kPositionStream = 1, kPixelStream = 2, kHotPixelStream = 3 };

// Photon means are resolved to 1/kMeanSteps electron.
constexpr double kMeanSteps = 64.0;

// The 64-bit seed and index are split because seed_seq keeps only 32 bits of each value. Changing
// the words or their order changes every simulated image.
std::mt19937_64 Generator(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(index),
                           static_cast<std::uint32_t>(index >> 32)};
    return std::mt19937_64(sequence);
}

}  // namespace

CCamera::CCamera(const CameraSettings& settings) : m_settings(settings) {
    // Integer division puts the default on a whole pixel: a height of 601 gives row 300.
    if (m_settings.starRow < 0.0) {
        m_settings.starRow = m_settings.height / 2;
    }
    if (m_settings.starCol < 0.0) {
        m_settings.starCol = m_settings.width / 2;
    }
    const long long pixels = static_cast<long long>(m_settings.width) * m_settings.height;
    if (m_settings.hotPixels > 0 && pixels > 0) {
        auto rng = Generator(m_settings.seed, kHotPixelStream, 0);
        std::uniform_int_distribution<long long> pick(0, pixels - 1);
        std::unordered_set<int> taken;
        // The target is capped at the pixel count, otherwise the loop could not end: 5 hot pixels
        // on a 2 x 2 frame give 4. A repeated position is drawn again.
        while (static_cast<int>(m_hotPixels.size()) <
               std::min<long long>(m_settings.hotPixels, pixels)) {
            const int p = static_cast<int>(pick(rng));
            if (taken.insert(p).second) {
                m_hotPixels.push_back(p);
            }
        }
    }
}

double CCamera::PeakBytes(const CameraSettings& settings, int grid) {
    const double pixels = static_cast<double>(settings.width) * settings.height;
    // A node of the map: the key, the distribution (with its normal one for large means), the
    // link and the bucket, as libstdc++ lays them out, rounded up.
    constexpr double kDistributionBytes = 192.0;
    // The smallest bound wins. The default settings with a grid of 1024 give 480000 pixels,
    // 1048576 grid cells and 192006401 steps of the mean, so 480000 counts.
    const double means = std::min({pixels, static_cast<double>(grid) * grid,
                                   (settings.flux + settings.sky) * kMeanSteps + 1.0});
    return pixels * sizeof(float) + means * kDistributionBytes +
           static_cast<double>(settings.hotPixels) * 2.0 * (sizeof(int) + 32.0);
}

StarPosition CCamera::Position(int index) const {
    StarPosition p;
    p.row = m_settings.starRow + m_settings.driftRows * index;
    p.col = m_settings.starCol + m_settings.driftCols * index;
    if (m_settings.jitter > 0.0) {
        // Jitter is drawn afresh per frame and does not accumulate, unlike the drift. The row
        // takes the first draw, the column the second.
        auto rng = Generator(m_settings.seed, kPositionStream, static_cast<std::uint64_t>(index));
        std::normal_distribution<double> jitter(0.0, m_settings.jitter);
        p.row += jitter(rng);
        p.col += jitter(rng);
    }
    return p;
}

void CCamera::Expose(const std::vector<float>& psf, int grid, int anchorRow, int anchorCol,
                     int index, std::vector<float>& frame) const {
    const int width = m_settings.width;
    const int height = m_settings.height;
    frame.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    const int half = grid / 2;
    // The part of the frame that the psf grid covers.
    const int rowFirst = std::max(0, anchorRow - half);
    // With grid 64 and anchorRow 10, half is 32 and rows 0 to 41 are covered, frame row 0 taking
    // psf row 22. An anchor too far outside leaves an empty range, and the frame gets sky and
    // noise only.
    const int rowLast = std::min(height, anchorRow - half + grid);
    const int colFirst = std::max(0, anchorCol - half);
    const int colLast = std::min(width, anchorCol - half + grid);
    const double flux = m_settings.flux;
    for (int row = rowFirst; row < rowLast; ++row) {
        const float* in = psf.data() + static_cast<std::size_t>(row - anchorRow + half) * grid;
        float* out = frame.data() + static_cast<std::size_t>(row) * width;
        for (int col = colFirst; col < colLast; ++col) {
            out[col] = static_cast<float>(flux * in[col - anchorCol + half]);
        }
    }

    auto rng = Generator(m_settings.seed, kPixelStream, static_cast<std::uint64_t>(index));
    // Drawn with unit width and scaled by sigma below, since the distribution requires a positive
    // width and readNoise may be 0.
    std::normal_distribution<double> readNoise(0.0, 1.0);
    const double sky = m_settings.sky;
    const double sigma = m_settings.readNoise;
    const double saturate = m_settings.saturate;
    // Setting a Poisson distribution up costs far more than a draw, and most pixels share the
    // sky's mean: distributions are kept by their mean, taken to 1/64 electron.
    std::unordered_map<long long, std::poisson_distribution<long long>> photons;
    for (float& pixel : frame) {
        const double mean = std::max(0.0, static_cast<double>(pixel) + sky);
        double electrons = 0.0;
        if (mean > 0.0) {
            // A mean of 100.3 gives 6419.2, so key 6419, and the draw uses 6419 / 64 = 100.296875.
            const long long key = std::llround(mean * kMeanSteps);
            auto found = photons.find(key);
            if (found == photons.end()) {
                found = photons
                            .emplace(key, std::poisson_distribution<long long>(
                                              static_cast<double>(key) / kMeanSteps))
                            .first;
            }
            electrons = static_cast<double>(found->second(rng));
        }
        if (sigma > 0.0) {
            electrons += sigma * readNoise(rng);
        }
        // Read noise can push a dark pixel below zero, so both ends are clamped: -3.4 becomes 0.
        pixel = static_cast<float>(std::clamp(std::round(electrons), 0.0, saturate));
    }
    // Set last and without draws, so the number of hot pixels does not alter the noise of the
    // other pixels.
    for (const int p : m_hotPixels) {
        frame[static_cast<std::size_t>(p)] = static_cast<float>(saturate);
    }
}

}  // namespace vexalo::sim
