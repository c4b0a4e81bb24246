#include "display/CFocusViewRenderer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

namespace vexalo {
namespace {

// Runs body(firstRow, endRow) over the view's rows in one band per core. Each view pixel is
// computed on its own, so the image does not depend on the number of bands.
template <class Body>
void ForEachViewBand(int rows, Body body) {
    const int bands = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (bands <= 1 || rows < 64) {
        body(0, rows);
        return;
    }
    const int step = (rows + bands - 1) / bands;
    std::vector<std::thread> threads;
    for (int first = step; first < rows; first += step) {
        threads.emplace_back(body, first, std::min(rows, first + step));
    }
    body(0, std::min(rows, step));
    for (std::thread& thread : threads) {
        thread.join();
    }
}

QRgb LevelColor(int level) {
    return qRgb(level, 0, 0);
}

double Radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

int Truncate(double v) {
    return static_cast<int>(v);
}

QPen OverlayPen(bool negative) {
    QPen pen(QColor::fromRgb(negative ? CFocusViewRenderer::kNegativeOverlayColor
                                      : CFocusViewRenderer::kOverlayColor));
    pen.setWidth(CFocusViewRenderer::kOverlayPenWidth);
    pen.setStyle(Qt::SolidLine);
    return pen;
}

// The level of a value strictly between the black value and the white point, before the
// negative: 255 * sqrt((v - blackValue) / range), rounded half up, clamped to 0..255. x lies in
// 0..255 here (a little more at the white point's float rounding), where truncation is the
// floor and the ceiling of a fraction is the floor plus one; not a number (a negative range)
// fails both tests and stays 0.
int RampLevel(float v, float blackValue, float range) {
    const double x = 255.0 * std::sqrt(static_cast<double>(v - blackValue) / range);
    if (x >= 255.0) {
        return 255;
    }
    if (x >= 0.0) {
        const int down = static_cast<int>(x);
        return x - down >= 0.5 ? down + 1 : down;
    }
    return 0;
}

// Floats in their numeric order as integers (-0 and +0 both 0), and back.
std::int64_t OrderKey(float f) {
    const auto bits = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(f));
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : bits;
}
float FromOrderKey(std::int64_t key) {
    const std::int64_t bits = key < 0 ? std::int64_t{INT32_MIN} - key : key;
    return std::bit_cast<float>(static_cast<std::int32_t>(bits));
}

// MapToDisplayLevel for one contrast, by table: the ramp is a non-decreasing step function of
// the value (each step of its arithmetic is monotonic), so the level of v is the number of
// steps at or below v. The steps are found once per paint by bisection over the floats with
// the ramp itself, so every level equals MapToDisplayLevel's; a contrast with a value that is
// not finite or a range that is not positive goes through MapToDisplayLevel directly.
class LevelTable {
public:
    LevelTable(float blackValue, float range, float maximum, bool negative)
        : m_black(blackValue),
          m_white(blackValue + range),
          m_range(range),
          m_maximum(maximum),
          m_negative(negative) {
        m_direct = !(std::isfinite(blackValue) && std::isfinite(range) && range > 0.0f &&
                     std::isfinite(m_white) && m_white > blackValue);
        if (m_direct) {
            return;
        }
        const std::int64_t low = OrderKey(blackValue);
        const std::int64_t high = OrderKey(m_white);
        for (int k = 1; k <= 255; ++k) {
            // The smallest value above the black value whose ramp level is at least k; the
            // white point itself when there is none below it (values there are 255 anyway).
            std::int64_t below = k > 1 ? OrderKey(m_steps[k - 2]) - 1 : low;
            below = std::max(below, low);
            std::int64_t atOrAbove = high;
            while (atOrAbove - below > 1) {
                const std::int64_t middle = below + (atOrAbove - below) / 2;
                if (RampLevel(FromOrderKey(middle), blackValue, range) >= k) {
                    atOrAbove = middle;
                } else {
                    below = middle;
                }
            }
            m_steps[k - 1] = FromOrderKey(atOrAbove);
        }
        m_steps[255] = std::numeric_limits<float>::infinity();
    }

    int Level(float v) const {
        if (m_direct) {
            return CFocusViewRenderer::MapToDisplayLevel(v, m_black, m_range, m_maximum,
                                                         m_negative);
        }
        int level = 0;
        if (!(v > m_black) || v == m_maximum) {
            level = 0;
        } else if (v >= m_white) {
            level = 255;
        } else {
            // The number of steps at or below v, by eight halvings without branches (the
            // 256th step is infinite, so never counted).
            int count = 0;
            for (int step = 128; step > 0; step >>= 1) {
                count += m_steps[static_cast<std::size_t>(count + step - 1)] <= v ? step : 0;
            }
            level = count;
        }
        return m_negative ? 255 - level : level;
    }

private:
    float m_black;
    float m_white;
    float m_range;
    float m_maximum;
    bool m_negative;
    bool m_direct = false;
    std::array<float, 256> m_steps{};
};

}  // namespace

double CFocusViewRenderer::ZoomScale(int zoom) {
    double result = 1.0;
    double base = kZoomBase;
    for (int n = zoom < 0 ? -zoom : zoom; n > 0; n >>= 1) {
        if ((n & 1) != 0) {
            result *= base;
        }
        base *= base;
    }
    return zoom < 0 ? 1.0 / result : result;
}

ContrastLimits CFocusViewRenderer::Contrast(float mean, float standardDeviation, int blackLimit,
                                            int whiteLimit) {
    ContrastLimits limits;
    limits.blackValue = mean - static_cast<float>(50 - blackLimit) / 10.0f * standardDeviation;
    limits.range = standardDeviation * static_cast<float>(whiteLimit - blackLimit) / 10.0f;
    return limits;
}

int CFocusViewRenderer::MapToDisplayLevel(float v, float blackValue, float range, float maximum,
                                          bool negative) {
    int level = 0;
    if (v <= blackValue || v == maximum) {
        level = 0;
    } else if (v >= blackValue + range) {
        level = 255;
    } else {
        level = RampLevel(v, blackValue, range);
    }
    return negative ? 255 - level : level;
}

std::string CFocusViewRenderer::FormatSectorNumber(double sectorError, double centreValue) {
    const double t = 10.0 * (sectorError - centreValue);
    const double down = std::floor(t);
    const double value = (t - down < 0.5 ? down : std::ceil(t)) / 10.0;
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f", value);
    return text;
}

QFont CFocusViewRenderer::TextFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 3.0);
    } else {
        font.setPixelSize(font.pixelSize() * 3);
    }
    return font;
}

bool CFocusViewRenderer::Render(const FocusViewInput& input, QSize size, QImage& image) {
    if (image.size() != size || image.format() != QImage::Format_RGB32) {
        image = QImage(size, QImage::Format_RGB32);
    }
    image.fill(QColor(Qt::black));
    if (input.stacked == nullptr || input.stacked->mean == kStatisticsNone || size.isEmpty()) {
        return false;
    }
    if (input.mode == FocusViewMode::StarSelection) {
        if (input.current == nullptr || input.current->width <= 0 || input.current->height <= 0 ||
            !input.current->HasPixelMatrix() ||
            input.current->MatrixRows() != input.current->height ||
            input.current->MatrixColumns() != input.current->width) {
            return true;
        }
        DrawSelectionPixels(input, image);
        return true;
    }
    DrawAnalysisPixels(input, image);
    DrawZoneLines(input, image);
    DrawResultText(input, image);
    return true;
}

void CFocusViewRenderer::DrawAnalysisPixels(const FocusViewInput& input, QImage& image) const {
    const CFITSFile& stacked = *input.stacked;
    if (!stacked.HasPixelMatrix() || stacked.MatrixRows() != stacked.height ||
        stacked.MatrixColumns() != stacked.width) {
        return;
    }
    const ContrastLimits limits =
        Contrast(stacked.mean, stacked.standardDeviation, input.blackLimit, input.whiteLimit);
    const double s = ZoomScale(input.zoom);
    const int width = image.width();
    const int height = image.height();
    const int cx = width / 2;
    const int cy = height / 2;
    const double rows = stacked.height;
    const double columns = stacked.width;
    // The column of each view x is the same on every view row.
    std::vector<double> col(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        col[x] = stacked.starColumnFine + (x - cx) / s;
    }
    // SampleBilinear's arithmetic, term by term, with the column part of each sample (its two
    // source columns and weight) worked out once per view column and the row part once per
    // view row. A sample that comes out undefined (a corner without a value) is taken from
    // SampleBilinear itself, which blends the corners that have one.
    const int w = stacked.width;
    const int h = stacked.height;
    std::vector<int> c0(static_cast<std::size_t>(width), -1);
    std::vector<int> c1(c0.size(), -1);
    std::vector<float> fc(c0.size(), 0.0f);
    for (int x = 0; x < width; ++x) {
        if (col[x] >= 0.0 && col[x] < columns) {
            const float colf = static_cast<float>(col[x]);
            const float fx0 = std::floor(colf);
            if (fx0 >= 0.0f && fx0 < static_cast<float>(w)) {
                c0[x] = static_cast<int>(fx0);
                c1[x] = c0[x] + 1 < w ? c0[x] + 1 : c0[x];
                fc[x] = colf - fx0;
            } else {
                c0[x] = -2;  // inside by the double test, outside for the float sampler
            }
        }
    }
    const float* pixels = stacked.Pixels();
    const auto stride = static_cast<std::size_t>(stacked.MatrixColumns());
    const LevelTable levels(limits.blackValue, limits.range, stacked.maximum, input.negative);
    ForEachViewBand(height, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const double row = stacked.starRowFine + (y - cy) / s;
            if (!(row >= 0.0 && row < rows)) {
                continue;
            }
            const float rowf = static_cast<float>(row);
            const float fy0 = std::floor(rowf);
            const bool rowInside = fy0 >= 0.0f && fy0 < static_cast<float>(h);
            const int r0 = rowInside ? static_cast<int>(fy0) : 0;
            const int r1 = r0 + 1 < h ? r0 + 1 : r0;
            const float fr = rowf - fy0;
            const float* a = pixels + static_cast<std::size_t>(r0) * stride;
            const float* b = pixels + static_cast<std::size_t>(r1) * stride;
            for (int x = 0; x < width; ++x) {
                if (c0[x] == -1) {
                    continue;
                }
                float v = OUTSIDE_IMAGE;
                if (rowInside && c0[x] >= 0) {
                    const float f = fc[x];
                    v = (1 - fr) * (1 - f) * a[c0[x]] + (1 - fr) * f * a[c1[x]] +
                        fr * (1 - f) * b[c0[x]] + fr * f * b[c1[x]];
                    if (!std::isfinite(v)) {
                        v = stacked.SampleBilinear(rowf, static_cast<float>(col[x]));
                    }
                }
                line[x] = LevelColor(levels.Level(v));
            }
        }
    });
}

void CFocusViewRenderer::DrawZoneLines(const FocusViewInput& input, QImage& image) const {
    const double s = ZoomScale(input.zoom);
    const int cx = image.width() / 2;
    const int cy = image.height() / 2;
    const double r = input.annulusRadius;
    const double w = input.annulusWidth;
    const double rot = input.maskRotation;
    std::vector<double> angles;
    if (input.mode == FocusViewMode::PlusAnalysis) {
        for (int g = 0; g <= 2; ++g) {
            const double phi = (g - 1) * 60.0;
            for (int k = 0; k <= 3; ++k) {
                angles.push_back(rot + phi + 10.0 * (k - 1.5));
            }
        }
    } else {
        for (int k = 0; k <= 3; ++k) {
            angles.push_back(rot + 20.0 * (k - 1.5));
        }
        for (int k = 0; k <= 2; ++k) {
            angles.push_back(rot + 90.0 + 20.0 * (k - 1));
        }
    }
    QPainter painter(&image);
    painter.setPen(OverlayPen(input.negative));
    painter.setBrush(Qt::NoBrush);
    for (const double theta : angles) {
        const double c = std::cos(Radians(theta));
        const double sn = std::sin(Radians(theta));
        const int ix = Truncate(c * r * s);
        const int iy = Truncate(-sn * r * s);
        const int ox = Truncate(c * (2 * r + w) * s);
        const int oy = Truncate(-sn * (2 * r + w) * s);
        painter.drawLine(cx + ix, cy + iy, cx + ox, cy + oy);
        painter.drawLine(cx - ix, cy - iy, cx - ox, cy - oy);
    }
    const int inner = Truncate(s * r);
    const int outer = Truncate(s * (r + w));
    painter.drawEllipse(QPoint(cx, cy), inner, inner);
    painter.drawEllipse(QPoint(cx, cy), outer, outer);
}

void CFocusViewRenderer::DrawResultText(const FocusViewInput& input, QImage& image) const {
    QPainter painter(&image);
    painter.setFont(input.font);
    painter.setPen(input.textColor);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QBrush(input.textBackground));
    const int width = image.width();
    const int height = image.height();
    if (input.mode == FocusViewMode::PlusAnalysis && input.focusError != kNoReading) {
        // The sector numbers, each centred on its point of a circle around the view centre;
        // none without a reading to refer them to.
        const double centreValue = input.focusError + input.activeOffset;
        const int radius = Truncate(std::min(width, height) / 2.8);
        const QFontMetrics metrics(input.font, &image);
        for (int k = 0; k <= 2; ++k) {
            const double a = Radians(k * 120.0 + input.maskRotation + 90.0);
            const int px = width / 2 + Truncate(std::cos(a) * radius);
            const int py = height / 2 - Truncate(std::sin(a) * radius);
            const QString text = QString::fromStdString(
                FormatSectorNumber(input.sectorErrors[static_cast<std::size_t>(k)], centreValue));
            const int textWidth = metrics.horizontalAdvance(text);
            const int textHeight = metrics.height();
            painter.drawText(QRect(0, 0, px + textWidth / 2, py + textHeight / 2),
                             Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, text);
        }
    }
    painter.drawText(QRect(0, 0, width, height),
                     Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                     QString::fromStdString(input.advice));
    // Each line above the advice, so that none overlaps another however long the advice.
    const QFontMetrics metrics(input.font, &image);
    int above = metrics.height();
    if (!input.refusal.empty()) {
        // The reason in the window's own text size, a sentence being longer than the advice.
        QFont small = input.font;
        if (small.pointSizeF() > 0) {
            small.setPointSizeF(small.pointSizeF() / 3.0);
        } else {
            small.setPixelSize(std::max(1, small.pixelSize() / 3));
        }
        painter.setFont(small);
        const QFontMetrics smallMetrics(small, &image);
        const QString text =
            smallMetrics.elidedText(QString::fromStdString(input.refusal), Qt::ElideRight, width);
        painter.drawText(QRect(0, 0, width, height - above),
                         Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, text);
        above += smallMetrics.height();
        painter.setFont(input.font);
    }
    if (!input.estimateLabel.empty()) {
        painter.drawText(QRect(0, 0, width, height - above),
                         Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                         QString::fromStdString(input.estimateLabel));
    }
}

void CFocusViewRenderer::BuildSelectionGrid(const CFITSFile& current, int width, int height,
                                            double s) {
    const int cx = width / 2;
    const int cy = height / 2;
    const double rows = current.height;
    const double columns = current.width;
    m_grid.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    m_inside.assign(m_grid.size(), 0);
    std::vector<double> col(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        col[x] = (x - cx) / s + columns * 0.5;
    }
    ForEachViewBand(height, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const double row = (y - cy) / s + rows * 0.5;
            if (!(row >= 0.0 && row < rows)) {
                continue;
            }
            const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x) {
                if (col[x] >= 0.0 && col[x] < columns) {
                    m_grid[base + x] = current.NeighbourMean(Truncate(row), Truncate(col[x]));
                    m_inside[base + x] = 1;
                }
            }
        }
    });
}

void CFocusViewRenderer::DrawSelectionPixels(const FocusViewInput& input, QImage& image) {
    const CFITSFile& current = *input.current;
    const int width = image.width();
    const int height = image.height();
    const int rows = current.height;
    const int columns = current.width;
    const double s =
        std::min(static_cast<double>(width) / columns, static_cast<double>(height) / rows);
    const int cx = width / 2;
    const int cy = height / 2;
    m_haveSelectionGeometry = true;
    m_selectionCx = cx;
    m_selectionCy = cy;
    m_selectionScale = s;

    const ContrastLimits limits =
        Contrast(current.mean, current.standardDeviation, input.blackLimit, input.whiteLimit);
    const float maximum = current.maximum;
    if (m_caching) {
        const bool same = m_gridValid && m_gridImage == &current &&
                          m_gridVersion == input.currentImageVersion && m_gridImageRows == rows &&
                          m_gridImageColumns == columns && m_gridSize == image.size();
        if (!same) {
            BuildSelectionGrid(current, width, height, s);
            m_gridValid = true;
            m_gridImage = &current;
            m_gridVersion = input.currentImageVersion;
            m_gridImageRows = rows;
            m_gridImageColumns = columns;
            m_gridSize = image.size();
        }
        // The levels depend on the grid and the contrast only: a paint with the same ones (an
        // expose, a move of the window) copies the last levels.
        const bool sameLevels = same && m_levelsValid && m_levelsBlack == limits.blackValue &&
                                m_levelsRange == limits.range && m_levelsMaximum == maximum &&
                                m_levelsNegative == input.negative;
        if (!sameLevels) {
            const LevelTable levels(limits.blackValue, limits.range, maximum, input.negative);
            ForEachViewBand(height, [&](int first, int end) {
                for (int y = first; y < end; ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                    const std::size_t base =
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                    for (int x = 0; x < width; ++x) {
                        if (m_inside[base + x] != 0) {
                            line[x] = LevelColor(levels.Level(m_grid[base + x]));
                        }
                    }
                }
            });
            m_levels = image.copy();
            m_levelsValid = true;
            m_levelsBlack = limits.blackValue;
            m_levelsRange = limits.range;
            m_levelsMaximum = maximum;
            m_levelsNegative = input.negative;
        } else {
            std::memcpy(image.bits(), m_levels.constBits(),
                        static_cast<std::size_t>(image.sizeInBytes()));
        }
    } else {
        // Every view pixel from its own neighbour mean, column by column.
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                const double row = (y - cy) / s + rows * 0.5;
                const double col = (x - cx) / s + columns * 0.5;
                if (row >= 0.0 && row < rows && col >= 0.0 && col < columns) {
                    const float v = current.NeighbourMean(Truncate(row), Truncate(col));
                    image.setPixel(x, y,
                                   LevelColor(MapToDisplayLevel(v, limits.blackValue, limits.range,
                                                                maximum, input.negative)));
                }
            }
        }
    }

    QPainter painter(&image);
    painter.setPen(OverlayPen(input.negative));
    painter.setBrush(Qt::NoBrush);
    const int radius = Truncate(input.annulusRadius * s);
    const int x = Truncate(s * (input.selectedColumn - columns / 2) + cx + 0.5);
    const int y = Truncate(s * (input.selectedRow - rows / 2) + cy + 0.5);
    painter.drawEllipse(QPoint(x, y), radius, radius);
}

std::optional<std::pair<int, int>> CFocusViewRenderer::MapClick(QPoint position, int rows,
                                                                int columns) const {
    if (!m_haveSelectionGeometry || rows <= 0 || columns <= 0) {
        return std::nullopt;
    }
    const double s = m_selectionScale;
    // The position is taken to float precision before it is rounded, as the drawing's scale
    // was; clamping before the truncation gives the same row (truncation never crosses 0 or
    // rows - 1 the wrong way) and keeps a far click from overflowing the conversion.
    const double rowValue =
        static_cast<double>(static_cast<float>((position.y() - m_selectionCy) / s + rows * 0.5)) +
        0.5;
    const double columnValue = static_cast<double>(static_cast<float>(
                                   (position.x() - m_selectionCx) / s + columns * 0.5)) +
                               0.5;
    const int row = static_cast<int>(std::clamp(rowValue, 0.0, static_cast<double>(rows - 1)));
    const int column =
        static_cast<int>(std::clamp(columnValue, 0.0, static_cast<double>(columns - 1)));
    return std::make_pair(row, column);
}

}  // namespace vexalo
