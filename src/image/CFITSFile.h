#pragma once

#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexalo {

// The value of a sample outside the image, and the marker of pixels that received no data.
inline constexpr float OUTSIDE_IMAGE = -FLT_MAX;

// Statistics that were never computed hold these values (a mean equal to
// kStatisticsNone means "no statistics").
inline constexpr float kStatisticsNone = FLT_MAX;
inline constexpr float kStatisticsNoneMaximum = -FLT_MAX;

// Star row and column (whole and fine) when no star has been measured.
inline constexpr int kNoStarPosition = -1;

// One integer pixel offset: dx columns to the right, dy rows down.
struct RingOffset {
    int dx = 0;
    int dy = 0;
    friend bool operator==(const RingOffset&, const RingOffset&) = default;
};
using RingOffsetList = std::vector<RingOffset>;

// The one in-memory image type: a single channel of 32-bit floats, row-major, rows growing
// downwards, with the path it came from, the FITS header values, cached statistics and the
// measured star. Not thread-safe: callers serialise access (the paint mutex in the program).
class CFITSFile {
public:
    // flags bit 0: the pixel matrix holds the image's pixels.
    static constexpr int kFlagPixelsLoaded = 0x1;
    // flags value of a stacked image.
    static constexpr int kFlagsStackedImage = 0xFFFF;

    CFITSFile();
    CFITSFile(const CFITSFile& other);
    CFITSFile& operator=(const CFITSFile& other);
    ~CFITSFile();

    // Closes an open FITS file and empties everything but the ring caches.
    void Reset();
    // Reset, then copies everything but star flux, background, the FITS handle and the axis
    // lengths.
    void CopyFrom(const CFITSFile& other);
    // Reset, then a matrix of rows x columns with undefined contents. Throws std::bad_alloc
    // when rows x columns x 4 bytes does not fit in 32 bits.
    void AllocatePixels(int rows, int columns);
    // Allocates only the matrix (no Reset, width and height untouched). Contents undefined.
    void AllocateMatrix(int rows, int columns);
    // Frees the matrix (keeping its memory for the next matrix of the same size) and clears the
    // pixels-loaded flag; other members are kept.
    void FreeMatrix();
    // Allocates the matrix when there is none; false when one of another size exists.
    bool EnsureMatrix(int rows, int columns);
    // Whether a matrix of rows x columns is an allowed request (positive sizes whose byte count
    // fits in 32 bits). Readers check a file's claimed size with it before allocating.
    static bool IsAllocatable(int rows, int columns);

    // Minimum, maximum, and the mean and standard deviation (n - 1) of the pixels that differ
    // from the minimum, over the pixels that have a value (NaN and the infinities have none).
    // Loads the first plane of a FITS image that holds no pixels yet. An image without pixels,
    // or without a pixel that has a value, gets no statistics (statisticsValid stays 0).
    void ComputeStatistics();

    // Bilinear sample; a corner without a value (NaN, infinite) takes no part, the other
    // corners' weights being scaled up; NaN when no corner with weight has a value. The result
    // is thus always a number or NaN.
    float SampleBilinear(float row, float column) const;
    float NeighbourMean(int row, int column) const;
    void ShiftImage(float dRow, float dColumn);
    void ReplaceValue(float a, float b);
    void ResampleFrom(const CFITSFile& source, int newColumns, int newRows);
    void TransposeFrom(const CFITSFile& source);
    void MirrorLeftRight();
    void MirrorTopBottom();
    // Multiplies every pixel by k; false when some result has no value (NaN or infinite).
    bool ScalePixels(float k);
    // Adds the pixels of an image of the same size; forgets the star and the statistics.
    void AccumulateImage(const CFITSFile& source);

    // Every integer offset with inner^2 <= dx^2 + dy^2 < outer^2, each once. The pairs
    // (0, 2), (2, 4), (0, 16) and (16, 18) are built with the object; others are built on first
    // use and kept. The reference stays valid for the object's lifetime.
    const RingOffsetList& RingOffsets(int inner, int outer) const;
    static RingOffsetList BuildRingOffsets(int inner, int outer);

    // The value at index trunc((n - 1) * q) of the ascending values of the ring (or zone) placed
    // at the centre, counting only positions inside the image whose pixel has a value; 0 when
    // there are none.
    float RingPercentile(int centreRow, int centreColumn, int inner, int outer, double q) const;
    float ZonePercentile(const RingOffsetList& offsets, int centreRow, int centreColumn,
                         double q) const;

    bool HasPixelMatrix() const { return m_pixels != nullptr; }
    bool PixelsLoaded() const { return (flags & kFlagPixelsLoaded) != 0; }
    int MatrixRows() const { return m_matrixRows; }
    int MatrixColumns() const { return m_matrixColumns; }
    float* Pixels() { return m_pixels.get(); }
    const float* Pixels() const { return m_pixels.get(); }
    float& At(int row, int column) { return m_pixels[Index(row, column)]; }
    float At(int row, int column) const { return m_pixels[Index(row, column)]; }

    // The open FITS file while one is being read (CFITSIO's fitsfile*), else null. Kept opaque
    // so that this header does not pull in the FITS library's macros.
    void* fitsHandle = nullptr;
    // Closes the open FITS file, if any.
    void CloseFits();

    std::string path;
    int starRow = kNoStarPosition;
    int starColumn = kNoStarPosition;
    int shiftRow = 0;
    int shiftColumn = 0;
    double starRowFine = kNoStarPosition;
    double starColumnFine = kNoStarPosition;
    double starFlux = 0.0;
    float background = 0.0f;
    float minimum = kStatisticsNone;
    float maximum = kStatisticsNoneMaximum;
    float mean = kStatisticsNone;
    float standardDeviation = kStatisticsNone;
    int fitsStatus = 0;
    int bitDepth = 0;  // equivalent FITS image type: 8, 10, 16, 20, 32, 40, 64, -32, -64
    int axisCount = 0;
    std::vector<long long> axisLengths;
    int width = 0;   // columns
    int height = 0;  // rows
    int headerRead = 0;
    int statisticsValid = 0;
    int flags = 0;

private:
    std::size_t Index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_matrixColumns) +
               static_cast<std::size_t>(column);
    }

    // The statistics over every pixel, or over those with a value (not NaN, not infinite).
    // False, statistics untouched, when no pixel has a value, or when a pixel without one took
    // part in the pass over every pixel.
    template <bool kDefinedOnly>
    bool StatisticsPass();

    // A buffer of rows x columns values: the spare one when it has that size, else a new one.
    std::unique_ptr<float[]> TakeBuffer(int rows, int columns);

    // Set with the statistics: some pixel has no value. Meaningful while statisticsValid is 1.
    bool m_undefinedPixels = true;

    int m_matrixRows = 0;
    int m_matrixColumns = 0;
    std::unique_ptr<float[]> m_pixels;
    // The last freed matrix, kept for the next allocation of the same size; at most one image's
    // worth of memory, and released by any allocation of another size.
    std::unique_ptr<float[]> m_spare;
    std::size_t m_spareValues = 0;

    // The four rings the star measurements use over and over.
    RingOffsetList m_ring0To2;
    RingOffsetList m_ring2To4;
    RingOffsetList m_ring0To16;
    RingOffsetList m_ring16To18;
    mutable std::map<std::pair<int, int>, RingOffsetList> m_otherRings;
};

}  // namespace vexalo
