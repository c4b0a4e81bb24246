#include "image/CFITSFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "image/FitsReader.h"
#include "image/ImageLoader.h"
#include "image/ParallelRows.h"

namespace vexalo {

namespace {

// Smallest k >= 0 with k * k >= n, exact for every n >= 0.
int CeilSqrt(long long n) {
    if (n <= 0) {
        return 0;
    }
    auto k = static_cast<long long>(std::sqrt(static_cast<double>(n)));
    while (k * k < n) {
        ++k;
    }
    while (k > 0 && (k - 1) * (k - 1) >= n) {
        --k;
    }
    return static_cast<int>(k);
}

// Round half up to a whole pixel, as the shift bookkeeping does.
int Nearest(float v) {
    const float f = std::floor(v);
    return static_cast<int>(v - f < 0.5f ? f : std::ceil(v));
}

// A pixel has a value unless it is NaN or infinite (a blank pixel of a FITS image).
bool Defined(float v) {
    return std::isfinite(v);
}

// Non-zero in bit 31 when v is NaN or infinite (every exponent bit set). Integer arithmetic, so
// that loops OR-ing it over many values vectorise.
std::uint32_t UndefinedBit(float v) {
    return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) + 0x00800000u;
}

// Whether some of the n values is NaN or infinite.
bool AnyUndefined(const float* values, int n) {
    std::uint32_t bits = 0;
    for (int j = 0; j < n; ++j) {
        bits |= UndefinedBit(values[j]);
    }
    return (bits & 0x80000000u) != 0;
}

// The bilinear blend of a cell with undefined corners: the corners that have a value and a
// weight, their weights scaled to sum to one. NaN when no such corner exists. A corner of zero
// weight takes no part, whatever its value.
float BlendDefinedCorners(float fr, float fc, float p00, float p01, float p10, float p11) {
    const float weights[4] = {(1 - fr) * (1 - fc), (1 - fr) * fc, fr * (1 - fc), fr * fc};
    const float values[4] = {p00, p01, p10, p11};
    float sum = 0.0f;
    float weight = 0.0f;
    bool first = true;
    for (int k = 0; k < 4; ++k) {
        if (weights[k] > 0.0f && Defined(values[k])) {
            // The first term starts the sum (rather than 0 + term), which keeps the sign of a
            // lone zero: a whole-pixel sample is then exactly that pixel.
            sum = first ? weights[k] * values[k] : sum + weights[k] * values[k];
            weight = first ? weights[k] : weight + weights[k];
            first = false;
        }
    }
    const float v = weight > 0.0f ? sum / weight : std::numeric_limits<float>::quiet_NaN();
    return Defined(v) ? v : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

CFITSFile::CFITSFile()
    : m_ring0To2(BuildRingOffsets(0, 2)),
      m_ring2To4(BuildRingOffsets(2, 4)),
      m_ring0To16(BuildRingOffsets(0, 16)),
      m_ring16To18(BuildRingOffsets(16, 18)) {
    Reset();
}

CFITSFile::CFITSFile(const CFITSFile& other) : CFITSFile() {
    CopyFrom(other);
}

CFITSFile& CFITSFile::operator=(const CFITSFile& other) {
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

CFITSFile::~CFITSFile() {
    CloseFits();
}

void CFITSFile::CloseFits() {
    if (fitsHandle != nullptr) {
        CloseFitsHandle(*this);
    }
}

void CFITSFile::Reset() {
    CloseFits();
    path.clear();
    starRow = starColumn = kNoStarPosition;
    starRowFine = starColumnFine = kNoStarPosition;
    shiftRow = shiftColumn = 0;
    starFlux = 0.0;
    background = 0.0f;
    minimum = kStatisticsNone;
    maximum = kStatisticsNoneMaximum;
    mean = kStatisticsNone;
    standardDeviation = kStatisticsNone;
    statisticsValid = 0;
    axisLengths.clear();
    FreeMatrix();
    width = height = 0;
    headerRead = 0;
    flags = 0;
}

void CFITSFile::CopyFrom(const CFITSFile& other) {
    if (this == &other) {
        return;
    }
    Reset();
    path = other.path;
    starRow = other.starRow;
    starColumn = other.starColumn;
    starRowFine = other.starRowFine;
    starColumnFine = other.starColumnFine;
    shiftRow = other.shiftRow;
    shiftColumn = other.shiftColumn;
    minimum = other.minimum;
    maximum = other.maximum;
    mean = other.mean;
    standardDeviation = other.standardDeviation;
    fitsStatus = other.fitsStatus;
    bitDepth = other.bitDepth;
    axisCount = other.axisCount;
    width = other.width;
    height = other.height;
    headerRead = other.headerRead;
    statisticsValid = other.statisticsValid;
    m_undefinedPixels = other.m_undefinedPixels;
    if (other.HasPixelMatrix()) {
        AllocateMatrix(other.m_matrixRows, other.m_matrixColumns);
        const float* from = other.m_pixels.get();
        float* to = m_pixels.get();
        ForEachValueRange(Index(m_matrixRows, 0), [&](std::size_t first, std::size_t end) {
            std::copy(from + first, from + end, to + first);
        });
    }
    // After the allocation, which clears the pixels-loaded bit.
    flags = other.flags;
}

void CFITSFile::AllocatePixels(int rows, int columns) {
    Reset();
    AllocateMatrix(rows, columns);
    // Only once the matrix exists: a refused request leaves an empty image.
    width = columns;
    height = rows;
}

void CFITSFile::AllocateMatrix(int rows, int columns) {
    if (rows < 0 || columns < 0) {
        throw std::bad_alloc();
    }
    // The byte count must fit in 32 bits; a larger request is refused, never wrapped.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) * sizeof(float);
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw std::bad_alloc();
    }
    FreeMatrix();
    m_pixels = TakeBuffer(rows, columns);
    m_matrixRows = rows;
    m_matrixColumns = columns;
}

std::unique_ptr<float[]> CFITSFile::TakeBuffer(int rows, int columns) {
    const std::size_t values = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    // An image refilled with pixels of the same size (the next frame of a camera) reuses its
    // previous buffer: a fresh buffer of this size costs as much in page faults as a copy.
    if (m_spare && m_spareValues == values) {
        m_spareValues = 0;
        return std::move(m_spare);
    }
    m_spare.reset();
    m_spareValues = 0;
    return std::unique_ptr<float[]>(new float[values]);
}

bool CFITSFile::IsAllocatable(int rows, int columns) {
    return rows > 0 && columns > 0 &&
           static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) * sizeof(float) <=
               std::numeric_limits<std::uint32_t>::max();
}

bool CFITSFile::EnsureMatrix(int rows, int columns) {
    if (!HasPixelMatrix()) {
        AllocateMatrix(rows, columns);
        return true;
    }
    return m_matrixRows == rows && m_matrixColumns == columns;
}

void CFITSFile::FreeMatrix() {
    if (m_pixels) {
        m_spare = std::move(m_pixels);
        m_spareValues = Index(m_matrixRows, 0);
    }
    m_matrixRows = m_matrixColumns = 0;
    flags &= ~kFlagPixelsLoaded;
}

void CFITSFile::ComputeStatistics() {
    if (statisticsValid) {
        return;
    }
    // A FITS image whose pixels were never read gets them now. An image that holds pixels is
    // never read again: they may no longer be the file's (a resampled or shifted image keeps the
    // file's path), and the header would give it back the file's size.
    if (!HasPixelMatrix() && ClassifyExtension(FileExtension(path)) == ExtensionClass::Fits) {
        std::lock_guard lock(FitsMutex());
        if (ReadFitsHeader(*this)) {
            ReadFitsFirstPlane(*this);
        }
        CloseFits();
    }
    if (width <= 0 || height <= 0 || !HasPixelMatrix() || m_matrixRows != height ||
        m_matrixColumns != width) {
        return;
    }
    // Most images have a value in every pixel: the plain pass serves them. A pixel without a
    // value (NaN, infinite) shows in its result, and the pass is then made again over the
    // pixels that have one.
    m_undefinedPixels = !StatisticsPass<false>();
    if (m_undefinedPixels && !StatisticsPass<true>()) {
        // No pixel has a value: there are no statistics, as for an empty image.
        minimum = kStatisticsNone;
        maximum = kStatisticsNoneMaximum;
        mean = kStatisticsNone;
        standardDeviation = kStatisticsNone;
    }
}

template <bool kDefinedOnly>
bool CFITSFile::StatisticsPass() {
    const auto take = [](float v) { return !kDefinedOnly || Defined(v); };
    // Row by row, so that the work can be shared between threads while every sum is formed
    // in the same order whatever the number of threads: per row, then over the rows in order.
    // The sums are kept in double: a float sum over millions of pixels drifts far from the
    // true mean.
    const int rows = m_matrixRows;
    const auto columns = static_cast<std::size_t>(m_matrixColumns);
    const float* p = m_pixels.get();
    std::vector<float> rowMinimum(static_cast<std::size_t>(rows));
    std::vector<float> rowMaximum(rowMinimum.size());
    ForEachRowBand(rows, columns, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            float lo = kStatisticsNone;
            float hi = kStatisticsNoneMaximum;
            for (const float* v = p + Index(r, 0); v != p + Index(r + 1, 0); ++v) {
                // (NaN never passes these comparisons.)
                if (take(*v)) {
                    lo = std::min(lo, *v);
                    hi = std::max(hi, *v);
                }
            }
            rowMinimum[r] = lo;
            rowMaximum[r] = hi;
        }
    });
    float lo = kStatisticsNone;
    float hi = kStatisticsNoneMaximum;
    for (int r = 0; r < rows; ++r) {
        lo = std::min(lo, rowMinimum[r]);
        hi = std::max(hi, rowMaximum[r]);
    }
    if (lo > hi) {
        // No pixel has a value.
        return false;
    }
    // Pixels equal to the minimum (a black border, clipped zeros) take no part.
    std::vector<double> rowSum(static_cast<std::size_t>(rows));
    std::vector<std::size_t> rowCount(rowSum.size());
    ForEachRowBand(rows, columns, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            double sum = 0.0;
            std::size_t count = 0;
            for (const float* v = p + Index(r, 0); v != p + Index(r + 1, 0); ++v) {
                if (*v != lo && take(*v)) {
                    sum += *v;
                    ++count;
                }
            }
            rowSum[r] = sum;
            rowCount[r] = count;
        }
    });
    double sum = 0.0;
    std::size_t count = 0;
    for (int r = 0; r < rows; ++r) {
        sum += rowSum[r];
        count += rowCount[r];
    }
    if (!kDefinedOnly && !(Defined(lo) && Defined(hi) && std::isfinite(sum))) {
        // Some pixel has no value.
        return false;
    }
    if (count == 0) {
        // Every pixel equals the minimum.
        mean = lo;
        standardDeviation = 0.0f;
    } else {
        const double m = sum / static_cast<double>(count);
        ForEachRowBand(rows, columns, [&](int first, int end) {
            for (int r = first; r < end; ++r) {
                double squares = 0.0;
                for (const float* v = p + Index(r, 0); v != p + Index(r + 1, 0); ++v) {
                    if (*v != lo && take(*v)) {
                        const double d = *v - m;
                        squares += d * d;
                    }
                }
                rowSum[r] = squares;
            }
        });
        double squares = 0.0;
        for (int r = 0; r < rows; ++r) {
            squares += rowSum[r];
        }
        mean = static_cast<float>(m);
        standardDeviation =
            count > 1 ? static_cast<float>(std::sqrt(squares / static_cast<double>(count - 1)))
                      : 0.0f;
    }
    minimum = lo;
    maximum = hi;
    statisticsValid = 1;
    return true;
}

float CFITSFile::SampleBilinear(float row, float column) const {
    const float fr0 = std::floor(row);
    const float fc0 = std::floor(column);
    // Compare as floats first: a huge coordinate must not overflow the int conversion.
    if (!(fr0 >= 0.0f) || !(fc0 >= 0.0f) || fr0 >= static_cast<float>(height) ||
        fc0 >= static_cast<float>(width) || !HasPixelMatrix()) {
        return OUTSIDE_IMAGE;
    }
    const int r0 = static_cast<int>(fr0);
    const int c0 = static_cast<int>(fc0);
    if (r0 >= height || c0 >= width) {
        return OUTSIDE_IMAGE;
    }
    const int r1 = r0 + 1 < height ? r0 + 1 : r0;
    const int c1 = c0 + 1 < width ? c0 + 1 : c0;
    const float fr = row - fr0;
    const float fc = column - fc0;
    const float v = (1 - fr) * (1 - fc) * At(r0, c0) + (1 - fr) * fc * At(r0, c1) +
                    fr * (1 - fc) * At(r1, c0) + fr * fc * At(r1, c1);
    // Only a corner without a value (or a blend beyond the float range) makes the sum
    // undefined; the sample then comes from the corners that have one.
    if (Defined(v)) {
        return v;
    }
    return BlendDefinedCorners(fr, fc, At(r0, c0), At(r0, c1), At(r1, c0), At(r1, c1));
}

float CFITSFile::NeighbourMean(int row, int column) const {
    float sum = 0.0f;
    float count = 0.0f;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int r = row + dr;
            const int c = column + dc;
            if ((dr != 0 || dc != 0) && r >= 0 && r < height && c >= 0 && c < width &&
                Defined(At(r, c))) {
                sum += At(r, c);
                count += 1.0f;
            }
        }
    }
    return count > 0.0f ? sum / count : 0.0f;
}

void CFITSFile::ShiftImage(float dRow, float dColumn) {
    if (HasPixelMatrix()) {
        // Each new pixel (i, j) is SampleBilinear(i - dRow, j - dColumn). The column part of
        // that sample (the two source columns and the weight) is the same for every row, so it
        // is worked out once; the arithmetic of each pixel is the sampler's own, term by term.
        const int w = width;
        const int h = height;
        std::vector<int> c0(static_cast<std::size_t>(std::max(w, 0)));
        std::vector<int> c1(c0.size());
        std::vector<float> fc(c0.size());
        std::vector<char> inside(c0.size());
        for (int j = 0; j < w; ++j) {
            const float x = static_cast<float>(j) - dColumn;
            const float fx0 = std::floor(x);
            inside[j] = fx0 >= 0.0f && fx0 < static_cast<float>(w);
            if (inside[j]) {
                c0[j] = static_cast<int>(fx0);
                c1[j] = c0[j] + 1 < w ? c0[j] + 1 : c0[j];
                fc[j] = x - fx0;
            }
        }
        std::unique_ptr<float[]> shifted = TakeBuffer(m_matrixRows, m_matrixColumns);
        // Valid statistics tell whether every pixel has a value; then so has every blend
        // (short of one beyond the float range, which the readers of pixels skip as well).
        const bool mayBeUndefined = !statisticsValid || m_undefinedPixels;
        const float* source = m_pixels.get();
        float* target = shifted.get();
        ForEachRowBand(h, static_cast<std::size_t>(w), [&](int firstRow, int endRow) {
            for (int i = firstRow; i < endRow; ++i) {
                float* out = target + Index(i, 0);
                const float y = static_cast<float>(i) - dRow;
                const float fy0 = std::floor(y);
                if (!(fy0 >= 0.0f) || fy0 >= static_cast<float>(h)) {
                    std::fill_n(out, w, OUTSIDE_IMAGE);
                    continue;
                }
                const int r0 = static_cast<int>(fy0);
                const int r1 = r0 + 1 < h ? r0 + 1 : r0;
                const float fr = y - fy0;
                const float* a = source + Index(r0, 0);
                const float* b = source + Index(r1, 0);
                for (int j = 0; j < w; ++j) {
                    if (!inside[j]) {
                        out[j] = OUTSIDE_IMAGE;
                        continue;
                    }
                    const float f = fc[j];
                    out[j] = (1 - fr) * (1 - f) * a[c0[j]] + (1 - fr) * f * a[c1[j]] +
                             fr * (1 - f) * b[c0[j]] + fr * f * b[c1[j]];
                }
                // A corner without a value makes its blend undefined; such samples, rare, come
                // again from the corners that have one, as SampleBilinear's do.
                if (mayBeUndefined && AnyUndefined(out, w)) {
                    for (int j = 0; j < w; ++j) {
                        if (inside[j] && !Defined(out[j])) {
                            out[j] = BlendDefinedCorners(fr, fc[j], a[c0[j]], a[c1[j]], b[c0[j]],
                                                         b[c1[j]]);
                        }
                    }
                }
            }
        });
        // The old pixels become the spare buffer of the next shift.
        std::swap(m_pixels, shifted);
        m_spare = std::move(shifted);
        m_spareValues = Index(m_matrixRows, 0);
    }
    const int nearRow = Nearest(dRow);
    const int nearColumn = Nearest(dColumn);
    starColumn += nearColumn;
    starRow += nearRow;
    shiftColumn = nearColumn;
    shiftRow = nearRow;
    starColumnFine += dColumn;
    starRowFine += dRow;
    minimum = kStatisticsNone;
    maximum = kStatisticsNoneMaximum;
    mean = kStatisticsNone;
    standardDeviation = kStatisticsNone;
    statisticsValid = 0;
}

void CFITSFile::ReplaceValue(float a, float b) {
    float* p = m_pixels.get();
    ForEachValueRange(Index(m_matrixRows, 0), [&](std::size_t first, std::size_t end) {
        std::replace(p + first, p + end, a, b);
    });
}

void CFITSFile::ResampleFrom(const CFITSFile& source, int newColumns, int newRows) {
    AllocatePixels(newRows, newColumns);
    const float sy = static_cast<float>(newRows) / static_cast<float>(source.height);
    const float sx = static_cast<float>(newColumns) / static_cast<float>(source.width);
    for (int i = 0; i < newRows; ++i) {
        for (int j = 0; j < newColumns; ++j) {
            At(i, j) =
                source.SampleBilinear(static_cast<float>(i) / sy, static_cast<float>(j) / sx);
        }
    }
}

void CFITSFile::TransposeFrom(const CFITSFile& source) {
    Reset();
    width = source.height;
    height = source.width;
    if (!source.HasPixelMatrix()) {
        return;
    }
    AllocateMatrix(height, width);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            At(r, c) = source.At(c, r);
        }
    }
}

void CFITSFile::MirrorLeftRight() {
    if (!HasPixelMatrix()) {
        return;
    }
    for (int r = 0; r < height; ++r) {
        float* row = &At(r, 0);
        std::reverse(row, row + width);
    }
}

void CFITSFile::MirrorTopBottom() {
    if (!HasPixelMatrix()) {
        return;
    }
    for (int r = 0; r < height / 2; ++r) {
        std::swap_ranges(&At(r, 0), &At(r, 0) + width, &At(height - 1 - r, 0));
    }
}

bool CFITSFile::ScalePixels(float k) {
    float* p = m_pixels.get();
    std::atomic<bool> undefined = false;
    ForEachValueRange(Index(m_matrixRows, 0), [&](std::size_t first, std::size_t end) {
        std::uint32_t bits = 0;
        for (std::size_t i = first; i < end; ++i) {
            p[i] *= k;
            bits |= UndefinedBit(p[i]);
        }
        if ((bits & 0x80000000u) != 0) {
            undefined.store(true, std::memory_order_relaxed);
        }
    });
    return !undefined.load();
}

void CFITSFile::AccumulateImage(const CFITSFile& source) {
    const std::size_t n = std::min(Index(m_matrixRows, 0), source.Index(source.m_matrixRows, 0));
    float* p = m_pixels.get();
    const float* s = source.m_pixels.get();
    ForEachValueRange(n, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            p[i] += s[i];
        }
    });
    starRow = starColumn = kNoStarPosition;
    starRowFine = starColumnFine = kNoStarPosition;
    shiftRow = shiftColumn = 0;
    minimum = kStatisticsNone;
    maximum = kStatisticsNoneMaximum;
    mean = kStatisticsNone;
    standardDeviation = kStatisticsNone;
    statisticsValid = 0;
}

RingOffsetList CFITSFile::BuildRingOffsets(int inner, int outer) {
    RingOffsetList ring;
    for (int r = std::max(inner, 0); r < outer; ++r) {
        const std::size_t first = ring.size();
        // The quadrant dx >= 0, dy >= 0, dy falling for each dx.
        for (int dx = 0; dx <= r; ++dx) {
            const long long dx2 = static_cast<long long>(dx) * dx;
            const long long rr = static_cast<long long>(r) * r;
            const long long next = static_cast<long long>(r + 1) * (r + 1);
            for (int dy = CeilSqrt(next - dx2) - 1; dy >= CeilSqrt(rr - dx2); --dy) {
                ring.push_back({dx, dy});
            }
        }
        const std::size_t quadrant = ring.size() - first;
        // Mirror to dy < 0, skipping the last entry (it lies on the dx axis).
        for (std::size_t k = quadrant; k-- > 1;) {
            const RingOffset o = ring[first + k - 1];
            ring.push_back({o.dx, -o.dy});
        }
        // Mirror to dx < 0, skipping the first and last entries (they lie on the dy axis).
        const std::size_t half = ring.size() - first;
        for (std::size_t k = half; k-- > 2;) {
            const RingOffset o = ring[first + k - 1];
            ring.push_back({-o.dx, o.dy});
        }
    }
    return ring;
}

const RingOffsetList& CFITSFile::RingOffsets(int inner, int outer) const {
    if (inner == 0 && outer == 2) {
        return m_ring0To2;
    }
    if (inner == 2 && outer == 4) {
        return m_ring2To4;
    }
    if (inner == 0 && outer == 16) {
        return m_ring0To16;
    }
    if (inner == 16 && outer == 18) {
        return m_ring16To18;
    }
    auto [it, added] = m_otherRings.try_emplace({inner, outer});
    if (added) {
        it->second = BuildRingOffsets(inner, outer);
    }
    return it->second;
}

float CFITSFile::RingPercentile(int centreRow, int centreColumn, int inner, int outer,
                                double q) const {
    return ZonePercentile(RingOffsets(inner, outer), centreRow, centreColumn, q);
}

float CFITSFile::ZonePercentile(const RingOffsetList& offsets, int centreRow, int centreColumn,
                                double q) const {
    std::vector<float> values;
    values.reserve(offsets.size());
    if (HasPixelMatrix()) {
        for (const RingOffset& o : offsets) {
            const long long r = static_cast<long long>(centreRow) + o.dy;
            const long long c = static_cast<long long>(centreColumn) + o.dx;
            if (r >= 0 && r < height && c >= 0 && c < width) {
                // A pixel without a value counts as if it lay outside the image.
                const float v = At(static_cast<int>(r), static_cast<int>(c));
                if (Defined(v)) {
                    values.push_back(v);
                }
            }
        }
    }
    if (values.empty()) {
        return 0.0f;
    }
    // The element an ascending insertion sort would put at this index; equal values are
    // interchangeable, so a selection gives the same value.
    const double fraction = std::clamp(q, 0.0, 1.0);
    const auto k = static_cast<std::size_t>(static_cast<double>(values.size() - 1) * fraction);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace vexalo
