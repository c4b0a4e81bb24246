#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/CFITSFile.h"

namespace vexalo {

// What the focus view shows.
enum class FocusViewMode {
    Analysis,       // the stacked star with the zones of the standard mask
    PlusAnalysis,   // the stacked star with the zones of the Plus mask and the sector numbers
    StarSelection,  // the whole current image with a circle at the selected star
};

// The focus error of a view without a reading (the analysis's mark for none).
inline constexpr double kNoReading = -99999.0;

// Everything one paint of the focus view reads. The images are owned by the analysis session
// and must stay unchanged while Render runs (the caller holds the paint mutex).
struct FocusViewInput {
    FocusViewMode mode = FocusViewMode::Analysis;
    // Its statistics decide whether anything is drawn; its pixels and its star position (fine)
    // make the analysis views.
    const CFITSFile* stacked = nullptr;
    // The star-selection view's image, with its statistics computed.
    const CFITSFile* current = nullptr;
    // Changes whenever the current image may have changed (the session's pass count): what the
    // star-selection view derives from the image is kept while it and the view size stay.
    std::uint64_t currentImageVersion = 0;
    int blackLimit = 45;  // effective limits, 0..100 scale
    int whiteLimit = 60;
    bool negative = false;
    int zoom = 0;                    // -4..4
    int maskRotation = 0;            // degrees
    int annulusRadius = 32;          // pixels
    int annulusWidth = 8;            // pixels
    double focusError = kNoReading;  // pixels, reduced by the active offset
    std::array<double, 3> sectorErrors{};
    double activeOffset = 0.0;  // pixels
    int selectedRow = kNoStarPosition;
    int selectedColumn = kNoStarPosition;
    std::string advice;  // the one-line result, display form
    QFont font;          // the text font (TextFont())
    QColor textColor = Qt::black;
    QColor textBackground = Qt::lightGray;
    // The name of the estimate the numbers come from, drawn above the advice at the right edge;
    // empty (the zone fit, the standard) draws nothing.
    std::string estimateLabel;
    // Why there is no reading, in words, drawn just above the advice (the estimate's name goes
    // above it); empty draws nothing.
    std::string refusal;
};

// The contrast of a drawing: values at or below blackValue are black, values at or above
// blackValue + range are full red.
struct ContrastLimits {
    float blackValue = 0.0f;
    float range = 0.0f;
};

// Draws the focus view into an image the size of the view (QImage::Format_RGB32, black where
// nothing is drawn): the analysis views (the stacked image magnified around the star, the zone
// lines, the annulus and the result text) and the star-selection view (the whole current image
// scaled to fit and a circle at the selected star). It also maps a click in the star-selection
// view to an image row and column, with the geometry of the last star-selection drawing.
class CFocusViewRenderer {
public:
    // Overlay pens, 2 pixels wide.
    static constexpr QRgb kOverlayColor = 0xFFFF7F00;          // RGB(255, 127, 0)
    static constexpr QRgb kNegativeOverlayColor = 0xFF007F7F;  // RGB(0, 127, 127)
    static constexpr int kOverlayPenWidth = 2;
    static constexpr double kZoomBase = 1.618;
    // Black and white limits of automatic contrast.
    static constexpr int kAutoBlackLimit = 45;
    static constexpr int kAutoWhiteLimit = 60;

    // 1.618 to the power zoom, by repeated squaring; a negative zoom gives the reciprocal.
    static double ZoomScale(int zoom);
    // The image mean sits at 50 on the limits' scale, 10 units per standard deviation.
    static ContrastLimits Contrast(float mean, float standardDeviation, int blackLimit,
                                   int whiteLimit);
    // The display level 0..255 of a pixel value. The image maximum itself is drawn as 0 (a
    // saturated core stands out in the negative). A value that is not a number is level 0.
    static int MapToDisplayLevel(float v, float blackValue, float range, float maximum,
                                 bool negative);
    // A sector's error relative to the centre value, rounded half up to one decimal, "%+.1f".
    static std::string FormatSectorNumber(double sectorError, double centreValue);
    // The system default GUI font with its size multiplied by 3.
    static QFont TextFont();

    // Renders the view into `image` (made size.width() x size.height()); false, image all black,
    // when the stacked image has no statistics.
    bool Render(const FocusViewInput& input, QSize size, QImage& image);

    // The image row and column of a click at `position` (view coordinates) in the last
    // star-selection drawing, clamped into the image; nothing when no such drawing exists.
    std::optional<std::pair<int, int>> MapClick(QPoint position, int rows, int columns) const;

    // Off: every star-selection paint derives its pixels afresh (the reference the cache is
    // tested against).
    void SetCaching(bool on) { m_caching = on; }

private:
    void DrawAnalysisPixels(const FocusViewInput& input, QImage& image) const;
    void DrawZoneLines(const FocusViewInput& input, QImage& image) const;
    void DrawResultText(const FocusViewInput& input, QImage& image) const;
    void DrawSelectionPixels(const FocusViewInput& input, QImage& image);
    // The neighbour means of the current image at every view pixel (inside the image).
    void BuildSelectionGrid(const CFITSFile& current, int width, int height, double s);

    bool m_caching = true;
    // The last star-selection drawing: view centre and scale.
    bool m_haveSelectionGeometry = false;
    int m_selectionCx = 0;
    int m_selectionCy = 0;
    double m_selectionScale = 1.0;

    // The star-selection cache and its key.
    bool m_gridValid = false;
    const CFITSFile* m_gridImage = nullptr;
    std::uint64_t m_gridVersion = 0;
    int m_gridImageRows = 0;
    int m_gridImageColumns = 0;
    QSize m_gridSize;
    std::vector<float> m_grid;           // row-major over the view
    std::vector<std::uint8_t> m_inside;  // 1 where the view pixel maps into the image
    // The levels of the grid (the drawing before its circle) and the contrast they were made
    // with.
    bool m_levelsValid = false;
    QImage m_levels;
    float m_levelsBlack = 0.0f;
    float m_levelsRange = 0.0f;
    float m_levelsMaximum = 0.0f;
    bool m_levelsNegative = false;
};

}  // namespace vexalo
