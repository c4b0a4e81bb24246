/*
 * Feeds synthetic star images to CFocusViewRenderer and compares the QImage it fills with values
 * worked out here. StackedStar and CurrentImage make the pixel data with statistics, InputFor
 * wraps an image in a FocusViewInput that a test then adjusts, and AlongAngle, IsOverlay and
 * OverlayNear turn the expected geometry into pixel checks. The static functions for zoom,
 * contrast, level and sector text are tested by themselves first, and several then serve as the
 * reference for drawn pixels. An input only points to its images, so these must outlive the calls
 * to Render.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "display/CFocusViewRenderer.h"

// The focus view's drawing, checked pixel by pixel at chosen points: the overlay geometry for
// every zoom step and both masks, the contrast mapping, the text corner, the star-selection
// click mapping and the star-selection cache against a fresh drawing.
namespace vexalo {
namespace {

// The centre is (350, 300). The sides differ, so a mix-up of width and height would show.
constexpr QSize kView(700, 600);

// A stacked image: flat sky 100 with a star at the centre, statistics computed.
CFITSFile StackedStar(int width = 256, int height = 256) {
    testing::SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    // With the default size the star is at column 128, row 128.
    plan.centreColumn = width / 2.0;
    plan.centreRow = height / 2.0;
    plan.noiseSigma = 5.0;
    CFITSFile image;
    testing::DrawSyntheticStar(plan, image);
    // Without statistics the mean stays at kStatisticsNone and Render refuses to draw.
    image.ComputeStatistics();
    return image;
}

FocusViewInput InputFor(const CFITSFile& stacked, FocusViewMode mode) {
    FocusViewInput input;
    input.mode = mode;
    // Stores the address, not a copy: the caller's image must stay alive as long as the input is
    // used, so a temporary must not be passed in.
    input.stacked = &stacked;
    input.negative = false;
    // Empty advice keeps the text corner out of the tests that look at circles, lines or image
    // pixels.
    input.advice = "";
    return input;
}

bool IsOverlay(QRgb pixel, bool negative = false) {
    // Setting the alpha bits makes the comparison depend on the colour alone, whatever the image
    // format stores in its alpha byte.
    return (pixel | 0xFF000000u) == (negative ? CFocusViewRenderer::kNegativeOverlayColor
                                              : CFocusViewRenderer::kOverlayColor);
}

// Whether any pixel within one pixel of (x, y) has the overlay colour.
bool OverlayNear(const QImage& image, int x, int y, bool negative = false) {
    // One pixel of tolerance absorbs the difference between the rounding in AlongAngle and that of
    // the line drawing. Tests for a missing overlay mostly use the exact pixel instead.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p(x + dx, y + dy);
            // The rectangle test comes first because QImage::pixel must not be called with a point
            // outside the image.
            if (image.rect().contains(p) && IsOverlay(image.pixel(p), negative)) {
                return true;
            }
        }
    }
    return false;
}

// The point at distance d from the view centre along the screen angle (degrees,
// counter-clockwise, y down).
QPoint AlongAngle(QSize view, double degrees, double d) {
    // For kView, 90 degrees and a distance of 214 the result is (350, 300 - 214) = (350, 86),
    // straight above the centre.
    const double a = degrees * std::numbers::pi / 180.0;
    return {view.width() / 2 + static_cast<int>(std::lround(std::cos(a) * d)),
            view.height() / 2 - static_cast<int>(std::lround(std::sin(a) * d))};
}

TEST(CFocusViewRendererTest, ZoomScaleIsThePowerOfTheBase) {
    // The scale runs from about 0.146 at zoom -4 to about 6.85 at zoom 4.
    for (int zoom = -4; zoom <= 4; ++zoom) {
        SCOPED_TRACE(zoom);
        EXPECT_NEAR(CFocusViewRenderer::ZoomScale(zoom), std::pow(1.618, zoom), 1e-12);
    }
    // Exact equality here, since at zoom 0 one view pixel has to stand for exactly one image
    // pixel; the contrast ramp test relies on it.
    EXPECT_EQ(CFocusViewRenderer::ZoomScale(0), 1.0);
}

TEST(CFocusViewRendererTest, ContrastPutsTheMeanAtFiftyAndTenUnitsPerDeviation) {
    // One limit unit is a tenth of the deviation, here 1.0. Black is 100 + (45 - 50) * 1 = 95 and
    // the range is (60 - 45) * 1 = 15, which puts the white point at 110.
    const ContrastLimits automatic = CFocusViewRenderer::Contrast(100.0f, 10.0f, 45, 60);
    EXPECT_FLOAT_EQ(automatic.blackValue, 95.0f);
    EXPECT_FLOAT_EQ(automatic.range, 15.0f);
    const ContrastLimits wide = CFocusViewRenderer::Contrast(100.0f, 10.0f, 0, 100);
    EXPECT_FLOAT_EQ(wide.blackValue, 50.0f);
    EXPECT_FLOAT_EQ(wide.range, 100.0f);
}

TEST(CFocusViewRendererTest, MapToDisplayLevelTable) {
    struct Case {
        float v, black, range, maximum;
        bool negative;
        int level;
    };
    // The level is 255 times the square root of (v - black) / range, held between 0 and 255 and
    // rounded half up. The negative is 255 minus that rounded level, not a rounding of its own:
    // 127.5 gives 128, and so 127 in the negative.
    const Case cases[] = {
        {10.0f, 10.0f, 100.0f, 1000.0f, false, 0},     // at the black value
        {5.0f, 10.0f, 100.0f, 1000.0f, false, 0},      // below it
        {5.0f, 10.0f, 100.0f, 1000.0f, true, 255},     // negative
        {110.0f, 10.0f, 100.0f, 1000.0f, false, 255},  // at the white point
        {500.0f, 10.0f, 100.0f, 1000.0f, false, 255},  // beyond
        {500.0f, 10.0f, 100.0f, 1000.0f, true, 0},
        {1000.0f, 10.0f, 100.0f, 1000.0f, false, 0},   // the image maximum is black...
        {1000.0f, 10.0f, 100.0f, 1000.0f, true, 255},  // ...and full red in the negative
        {35.0f, 10.0f, 100.0f, 1000.0f, false, 128},   // 255 * sqrt(0.25) = 127.5: half up
        {35.0f, 10.0f, 100.0f, 1000.0f, true, 127},
        {11.0f, 10.0f, 100.0f, 1000.0f, false, 26},   // 255 * 0.1 = 25.5
        {74.0f, 10.0f, 100.0f, 1000.0f, false, 204},  // 255 * 0.8
        // Standard deviation 0: a zero range, no division.
        {10.0f, 10.0f, 0.0f, 1000.0f, false, 0},
        {10.5f, 10.0f, 0.0f, 1000.0f, false, 255},
        {10.5f, 10.0f, 0.0f, 1000.0f, true, 0},
        {NAN, 10.0f, 100.0f, 1000.0f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "v " << c.v << " black " << c.black << " range "
                                          << c.range << " negative " << c.negative);
        EXPECT_EQ(
            CFocusViewRenderer::MapToDisplayLevel(c.v, c.black, c.range, c.maximum, c.negative),
            c.level);
    }
}

TEST(CFocusViewRendererTest, SectorNumbersAreRoundedHalfUpWithTheirSign) {
    struct Case {
        double sector;
        const char* text;
    };
    const double centre = 1.0;
    // The text shows sector minus centre in tenths. Halves go up, also below zero: 0.25 becomes
    // +0.3 but -0.25 becomes -0.2. The sign is that of the unrounded difference, so 0.97 gives
    // "-0.0" while an exact 1.0 gives "+0.0".
    const Case cases[] = {
        {1.25, "+0.3"}, {0.75, "-0.2"},  {1.0, "+0.0"},  {0.97, "-0.0"},
        {3.04, "+2.0"}, {-1.35, "-2.3"}, {1.55, "+0.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        EXPECT_EQ(CFocusViewRenderer::FormatSectorNumber(c.sector, centre), c.text);
    }
}

TEST(CFocusViewRendererTest, WithoutStatisticsNothingIsDrawn) {
    // ComputeStatistics is deliberately not called on this image; the assertion below confirms
    // that the mean is still unset.
    testing::SyntheticStarSpec plan;
    CFITSFile stacked;
    testing::DrawSyntheticStar(plan, stacked);
    ASSERT_EQ(stacked.mean, kStatisticsNone);
    for (const FocusViewMode mode :
         {FocusViewMode::Analysis, FocusViewMode::PlusAnalysis, FocusViewMode::StarSelection}) {
        FocusViewInput input = InputFor(stacked, mode);
        // A current image and a text are supplied, so that each mode would have something to draw
        // and the black result comes from the missing statistics alone.
        input.current = &stacked;
        input.advice = " Focus IN 1.3 pixels ";
        CFocusViewRenderer renderer;
        QImage image;
        // A refused drawing still has to give the image its size and fill it with black, so the
        // caller never shows old content.
        EXPECT_FALSE(renderer.Render(input, QSize(200, 150), image));
        ASSERT_EQ(image.size(), QSize(200, 150));
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) {
                ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
            }
        }
    }
}

TEST(CFocusViewRendererTest, TheAnnulusCirclesFollowTheZoom) {
    const CFITSFile stacked = StackedStar();
    const int r = 32;
    const int w = 8;
    for (int zoom = -4; zoom <= 4; ++zoom) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        FocusViewInput input = InputFor(stacked, FocusViewMode::Analysis);
        input.zoom = zoom;
        input.annulusRadius = r;
        input.annulusWidth = w;
        CFocusViewRenderer renderer;
        QImage image;
        ASSERT_TRUE(renderer.Render(input, kView, image));
        const double s = CFocusViewRenderer::ZoomScale(zoom);
        // The radii are cut to whole pixels, not rounded: at zoom -4 they are 4 and 5, at zoom 4
        // they are 219 and 274.
        const int inner = static_cast<int>(s * r);
        const int outer = static_cast<int>(s * (r + w));
        // At 50 and 230 degrees no zone line passes.
        for (const double angle : {50.0, 230.0}) {
            for (const int radius : {inner, outer}) {
                const QPoint on = AlongAngle(kView, angle, radius);
                if (image.rect().contains(on)) {
                    EXPECT_TRUE(OverlayNear(image, on.x(), on.y()))
                        << "radius " << radius << " angle " << angle;
                }
            }
            // Below 6 a point 4 pixels further in would be almost at the centre, where a tiny
            // circle leaves no clear inside.
            if (inner >= 6) {
                const QPoint inside = AlongAngle(kView, angle, inner - 4);
                EXPECT_FALSE(IsOverlay(image.pixel(inside))) << "inside the inner circle";
            }
            // The midpoint needs at least 4 pixels to either circle. At zoom 0 the gap is 40 - 32
            // = 8 and is just checked; at zoom -1 it is 24 - 19 = 5 and is skipped.
            if (outer - inner >= 8) {
                const QPoint between = AlongAngle(kView, angle, (inner + outer) / 2.0);
                EXPECT_FALSE(IsOverlay(image.pixel(between))) << "between the circles";
            }
            const QPoint outside = AlongAngle(kView, angle, outer + 4);
            if (image.rect().contains(outside)) {
                EXPECT_FALSE(IsOverlay(image.pixel(outside))) << "outside the outer circle";
            }
        }
    }
}

TEST(CFocusViewRendererTest, ZoneLinesLieAtTheMasksAngles) {
    struct Case {
        FocusViewMode mode;
        int rotation;
        bool negative;
        std::vector<double> angles;
    };
    const std::vector<Case> cases = {
        {FocusViewMode::Analysis, 0, false, {-30, -10, 10, 30, 70, 90, 110}},
        {FocusViewMode::Analysis, 25, true, {-5, 15, 35, 55, 95, 115, 135}},
        {FocusViewMode::PlusAnalysis,
         20,
         false,
         {-55, -45, -35, -25, 5, 15, 25, 35, 65, 75, 85, 95}},
    };
    const CFITSFile stacked = StackedStar();
    // With these values a segment runs from 40 to 2 * 40 + 12 = 92 pixels. The points tested on it
    // are at 46, 66 and 86, those that must be free at 20 and 100.
    const int r = 40;
    const int w = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rotation " << c.rotation << " plus "
                                          << (c.mode == FocusViewMode::PlusAnalysis));
        FocusViewInput input = InputFor(stacked, c.mode);
        input.maskRotation = c.rotation;
        input.annulusRadius = r;
        input.annulusWidth = w;
        input.negative = c.negative;
        CFocusViewRenderer renderer;
        QImage image;
        ASSERT_TRUE(renderer.Render(input, kView, image));
        for (const double angle : c.angles) {
            // Each line passes to the opposite side of the centre, so the angle plus 180 degrees
            // must look the same.
            for (const double side : {0.0, 180.0}) {
                SCOPED_TRACE(angle + side);
                // On the segment from the inner circle (r) to 2r + w, on both sides.
                for (const double d : {r + 6.0, 1.5 * r + w / 2.0, 2.0 * r + w - 6.0}) {
                    const QPoint p = AlongAngle(kView, angle + side, d);
                    EXPECT_TRUE(OverlayNear(image, p.x(), p.y(), c.negative)) << "distance " << d;
                }
                // Not inside the inner circle, nor beyond the segment's end, nor 5 degrees off.
                const QPoint inside = AlongAngle(kView, angle + side, r / 2.0);
                EXPECT_FALSE(OverlayNear(image, inside.x(), inside.y(), c.negative));
                const QPoint beyond = AlongAngle(kView, angle + side, 2.0 * r + w + 8.0);
                EXPECT_FALSE(OverlayNear(image, beyond.x(), beyond.y(), c.negative));
                // At a distance of 66, 5 degrees are nearly 6 pixels: clear of this line, and
                // midway to the next where two lines lie 10 degrees apart. The exact pixel is
                // tested, without the tolerance.
                const QPoint off = AlongAngle(kView, angle + side + 5.0, 1.5 * r + w / 2.0);
                EXPECT_FALSE(IsOverlay(image.pixel(off), c.negative));
            }
        }
    }
}

TEST(CFocusViewRendererTest, ThePixelsAreTheContrastLevelsOfTheBilinearSamples) {
    // Every view pixel against SampleBilinear and MapToDisplayLevel, with a star off the pixel
    // grid and pixels without a value (whose samples blend the other corners).
    CFITSFile stacked = StackedStar(200, 150);
    // The fine position decides what the view is centred on. It is not where the synthetic star
    // was drawn, so the centring must follow these fields.
    stacked.starRowFine = 70.3;
    stacked.starColumnFine = 101.7;
    // Near the view centre, so this pixel is in sight at the larger zoom steps too. The last of
    // the three is the image's corner, where the sample also meets the border.
    stacked.At(72, 100) = NAN;
    stacked.At(60, 90) = INFINITY;
    stacked.At(149, 199) = NAN;
    for (const bool negative : {false, true}) {
        for (const int zoom : {-4, -1, 0, 3}) {
            SCOPED_TRACE(::testing::Message() << "negative " << negative << " zoom " << zoom);
            FocusViewInput input = InputFor(stacked, FocusViewMode::Analysis);
            input.negative = negative;
            input.zoom = zoom;
            input.blackLimit = 30;
            input.whiteLimit = 80;
            CFocusViewRenderer renderer;
            QImage image;
            ASSERT_TRUE(renderer.Render(input, kView, image));
            // Calculated from the same mean, deviation and limits that the renderer gets, so any
            // difference found below lies in sampling or mapping.
            const ContrastLimits limits =
                CFocusViewRenderer::Contrast(stacked.mean, stacked.standardDeviation, 30, 80);
            const double s = CFocusViewRenderer::ZoomScale(zoom);
            int black = 0;
            for (int y = 0; y < kView.height(); ++y) {
                for (int x = 0; x < kView.width(); ++x) {
                    // Circles and lines cover the image, and their pixels say nothing about the
                    // contrast.
                    if (IsOverlay(image.pixel(x, y), negative)) {
                        continue;
                    }
                    // The inverse of the drawing: the view centre (350, 300) shows the star
                    // position, and each view pixel is 1 / s image pixels. At zoom 3, with s about
                    // 4.24, x = 354 shows column 101.7 + 4 / 4.24, about 102.64.
                    const double row = stacked.starRowFine + (y - kView.height() / 2) / s;
                    const double col = stacked.starColumnFine + (x - kView.width() / 2) / s;
                    QRgb expected = qRgb(0, 0, 0);  // outside the image: black, also negative
                    // The first row and column belong to the image, while a position equal to
                    // height or width is already outside.
                    if (row >= 0 && row < stacked.height && col >= 0 && col < stacked.width) {
                        const float v = stacked.SampleBilinear(static_cast<float>(row),
                                                               static_cast<float>(col));
                        // The level goes into the red channel alone; green and blue stay 0.
                        expected =
                            qRgb(CFocusViewRenderer::MapToDisplayLevel(
                                     v, limits.blackValue, limits.range, stacked.maximum, negative),
                                 0, 0);
                    } else {
                        ++black;
                    }
                    ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
                }
            }
            // At zoom -4 the image covers only the middle of the view.
            if (zoom == -4) {
                // At this step the 200 by 150 image shrinks to about 29 by 22 pixels of the 700 by
                // 600 view. The count makes sure that the branch for pixels outside the image was
                // really taken.
                EXPECT_GT(black, kView.width() * kView.height() / 2);
            }
        }
    }
}

TEST(CFocusViewRendererTest, EveryFloatOfTheContrastRampGetsMapToDisplayLevelsLevel) {
    // Consecutive floats from just below the black value 95 to beyond the white point 110
    // (mean 100, deviation 10, limits 45 and 60), one per pixel, drawn at zoom 0 with the star
    // on a pixel so that every view pixel shows one image pixel as it is.
    constexpr int kColumns = 2048;
    // Between 64 and 128 floats are 2^-17 apart, so 95 to 110 takes 15 * 131072 = 1966080 of them.
    // With the 1000 below black that still fits in the 2048 * 1024 = 2097152 pixels.
    constexpr int kRows = 1024;
    CFITSFile stacked;
    stacked.AllocatePixels(kRows, kColumns);
    stacked.width = kColumns;
    stacked.height = kRows;
    float v = 95.0f;
    for (int i = 0; i < 1000; ++i) {
        // Steps down one float at a time, so the ramp starts 1000 values below black and the
        // cut-off itself is crossed.
        v = std::nextafter(v, 0.0f);
    }
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            stacked.At(r, c) = v;
            v = std::nextafter(v, 200.0f);
        }
    }
    // Guards the size of the ramp: with too few pixels the white point would never be reached and
    // the test would pass without covering it.
    ASSERT_GT(v, 110.0f);
    // The statistics are set by hand instead of being computed, because the expected black value
    // 95 and range 15 follow from exactly this mean and deviation.
    stacked.mean = 100.0f;
    stacked.standardDeviation = 10.0f;
    // The ramp rises strictly, so this one pixel alone equals the maximum. It has to come out at
    // level 0, or at 255 in the negative, while its neighbours follow the ramp.
    stacked.maximum = stacked.At(300, 77);  // a value inside the ramp drawn as the maximum
    // The view has the size of the image and its centre falls on this pixel, so view pixel (x, y)
    // shows image pixel (x, y) without blending.
    stacked.starRowFine = kRows / 2;
    stacked.starColumnFine = kColumns / 2;
    for (const bool negative : {false, true}) {
        SCOPED_TRACE(negative);
        FocusViewInput input = InputFor(stacked, FocusViewMode::Analysis);
        input.negative = negative;
        CFocusViewRenderer renderer;
        QImage image;
        ASSERT_TRUE(renderer.Render(input, QSize(kColumns, kRows), image));
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                if (IsOverlay(image.pixel(x, y), negative)) {
                    continue;
                }
                // The fixed 95 and 15 also check that the limits an input starts with are 45 and
                // 60, since the test does not set them.
                const int level = CFocusViewRenderer::MapToDisplayLevel(
                    stacked.At(y, x), 95.0f, 15.0f, stacked.maximum, negative);
                ASSERT_EQ(qRed(image.pixel(x, y)), level) << x << "," << y;
            }
        }
    }
}

TEST(CFocusViewRendererTest, TheResultTextSitsOpaqueInTheBottomRightCorner) {
    const CFITSFile stacked = StackedStar();
    FocusViewInput input = InputFor(stacked, FocusViewMode::Analysis);
    CFocusViewRenderer renderer;
    // Drawn without text first, as the reference for which pixels the text box changes.
    QImage plain;
    ASSERT_TRUE(renderer.Render(input, kView, plain));
    input.advice = " Focus IN 1.3 pixels ";
    input.font = CFocusViewRenderer::TextFont();
    input.textColor = QColor(0, 0, 255);
    input.textBackground = QColor(10, 200, 30);
    QImage withText;
    ASSERT_TRUE(renderer.Render(input, kView, withText));
    // The corner pixel is the text's opaque background; the top-left quarter is untouched.
    EXPECT_EQ(withText.pixel(kView.width() - 1, kView.height() - 1), qRgb(10, 200, 30));
    int changedCorner = 0;
    for (int y = kView.height() - 20; y < kView.height(); ++y) {
        for (int x = kView.width() - 150; x < kView.width(); ++x) {
            changedCorner += withText.pixel(x, y) != plain.pixel(x, y) ? 1 : 0;
        }
    }
    // More than half of the 3000 pixels in this corner strip must change, which glyph strokes
    // alone would hardly do; an opaque background does.
    EXPECT_GT(changedCorner, 150 * 20 / 2);
    for (int y = 0; y < kView.height() / 2; y += 3) {
        for (int x = 0; x < kView.width() / 2; x += 3) {
            ASSERT_EQ(withText.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
        }
    }
}

// The estimate's label stands one text line above the advice at the right edge, opaque like
// it; without a label (the zone fit) the drawing is the one it always was.
TEST(CFocusViewRendererTest, TheEstimateLabelStandsAboveTheAdvice) {
    const CFITSFile stacked = StackedStar();
    for (const FocusViewMode mode : {FocusViewMode::Analysis, FocusViewMode::PlusAnalysis}) {
        FocusViewInput input = InputFor(stacked, mode);
        input.advice = " Focus IN 1.3 pixels ";
        input.font = CFocusViewRenderer::TextFont();
        input.textBackground = QColor(10, 200, 30);
        CFocusViewRenderer renderer;
        // The drawing before any label is set. An empty label has to give exactly the same image.
        QImage zones;
        ASSERT_TRUE(renderer.Render(input, kView, zones));
        QImage empty;
        input.estimateLabel = "";
        ASSERT_TRUE(renderer.Render(input, kView, empty));
        EXPECT_EQ(empty, zones);
        input.estimateLabel = "fitted";
        QImage fitted;
        ASSERT_TRUE(renderer.Render(input, kView, fitted));
        // The metrics are taken for the image as paint device, so that the line height fits the
        // resolution the text was drawn with.
        const int line = QFontMetrics(input.font, &fitted).height();
        // Its opaque background sits at the right edge just above the advice's line.
        EXPECT_EQ(fitted.pixel(kView.width() - 1, kView.height() - line - 1) | 0xFF000000u,
                  qRgb(10, 200, 30) | 0xFF000000u);
        // The advice's line itself and everything but the label's box are unchanged.
        for (int y = 0; y < kView.height(); y += 2) {
            for (int x = 0; x < kView.width(); x += 2) {
                // The area where changes are allowed: from two lines and two pixels above the
                // bottom down to the advice's line, in the right half only. With a line of 15
                // pixels that is y = 568 to 584.
                const bool inLabel = y >= kView.height() - 2 * line - 2 &&
                                     y < kView.height() - line && x >= kView.width() / 2;
                if (!inLabel) {
                    ASSERT_EQ(fitted.pixel(x, y), zones.pixel(x, y)) << x << "," << y;
                }
            }
        }
        // Without this the loop above would also pass if the label were never drawn.
        EXPECT_NE(fitted, zones);
    }
}

// Without a reading the view says why in words on the line above " No focus analysis " (the
// estimate's name goes above that), and draws no Plus sector numbers, which would refer to no
// reading at all.
TEST(CFocusViewRendererTest, AViewWithoutAReadingSaysWhyAndDrawsNoSectorNumbers) {
    const CFITSFile stacked = StackedStar();
    FocusViewInput input = InputFor(stacked, FocusViewMode::PlusAnalysis);
    input.advice = " No focus analysis ";
    input.font = CFocusViewRenderer::TextFont();
    input.textBackground = QColor(10, 200, 30);
    // This value marks the missing reading and has to suppress the sector numbers, even though
    // sectorErrors below holds plausible ones.
    input.focusError = kNoReading;
    input.sectorErrors = {1.25, 0.75, 1.0};
    CFocusViewRenderer renderer;
    QImage bare;
    ASSERT_TRUE(renderer.Render(input, kView, bare));
    // The sector numbers' boxes would stand around the centre: nothing opaque is drawn there.
    input.sectorErrors = {0.0, 0.0, 0.0};
    QImage otherSectors;
    ASSERT_TRUE(renderer.Render(input, kView, otherSectors));
    // If the numbers were drawn, other sector values would change the image, so equality shows
    // that they are left out.
    EXPECT_EQ(bare, otherSectors);

    input.refusal = "the spikes do not show the chosen mask's pattern";
    QImage said;
    ASSERT_TRUE(renderer.Render(input, kView, said));
    const int line = QFontMetrics(input.font, &said).height();
    EXPECT_EQ(said.pixel(kView.width() - 1, kView.height() - line - 1) | 0xFF000000u,
              qRgb(10, 200, 30) | 0xFF000000u);
    // Makes sure that the reason was drawn at all, before the loop limits where it may appear.
    EXPECT_NE(said, bare);
    // Only the two lines at the bottom changed.
    for (int y = 0; y < kView.height() - 2 * line - 2; y += 2) {
        for (int x = 0; x < kView.width(); x += 2) {
            ASSERT_EQ(said.pixel(x, y), bare.pixel(x, y)) << x << "," << y;
        }
    }
    // The estimate's name stands above the reason.
    input.estimateLabel = "fitted";
    QImage both;
    ASSERT_TRUE(renderer.Render(input, kView, both));
    EXPECT_NE(both, said);
    // Starts one row above the advice's line, so it takes in the lowest row of the reason too. The
    // label must leave both of them as they were.
    for (int y = kView.height() - line - 1; y < kView.height(); y += 2) {
        for (int x = 0; x < kView.width(); x += 2) {
            ASSERT_EQ(both.pixel(x, y), said.pixel(x, y)) << x << "," << y;
        }
    }
}

TEST(CFocusViewRendererTest, PlusNumbersAreDrawnAroundTheCentre) {
    const CFITSFile stacked = StackedStar();
    FocusViewInput input = InputFor(stacked, FocusViewMode::PlusAnalysis);
    input.font = CFocusViewRenderer::TextFont();
    input.textBackground = QColor(10, 200, 30);
    // A real reading is needed here, because the numbers are left out without one; they are shown
    // relative to this centre.
    input.focusError = 1.0;
    input.sectorErrors = {1.25, 0.75, 1.0};
    input.maskRotation = 0;
    CFocusViewRenderer renderer;
    QImage image;
    ASSERT_TRUE(renderer.Render(input, kView, image));
    // Sector k at k * 120 + 90 degrees on a circle of min(W, H) / 2.8 = 214 pixels.
    const int radius = static_cast<int>(600 / 2.8);
    // The three sectors k = 0, 1 and 2 give these angles. The first box is therefore around (350,
    // 300 - 214) = (350, 86).
    for (const double a : {90.0, 210.0, 330.0}) {
        const QPoint p = AlongAngle(kView, a, radius);
        // Two pixels below the calculated point the box has to show its opaque background and not
        // the stroke of a digit.
        EXPECT_EQ(image.pixel(p.x(), p.y() + 2) | 0xFF000000u, qRgb(10, 200, 30) | 0xFF000000u)
            << a;
    }
}

// An image with an uneven background, so that every view pixel's neighbour mean differs.
CFITSFile CurrentImage(int width, int height, std::uint32_t seed) {
    testing::SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    // Off-centre in both directions and by different fractions, so swapped axes or a flipped image
    // would be noticed. For 640 by 480 the star is at column 192, row 288.
    plan.centreColumn = width * 0.3;
    plan.centreRow = height * 0.6;
    plan.noiseSigma = 20.0;
    // Another seed gives other noise, so two images of the same size still differ in their pixels.
    plan.seed = seed;
    plan.otherStars = {{width * 0.7, height * 0.2, 3000.0, 2.0}};
    CFITSFile image;
    testing::DrawSyntheticStar(plan, image);
    image.ComputeStatistics();
    return image;
}

TEST(CFocusViewRendererTest, StarSelectionClicksMapToRowsAndColumns) {
    const CFITSFile stacked = StackedStar();
    const CFITSFile current = CurrentImage(400, 300, 3);
    CFocusViewRenderer renderer;
    // Before the first star-selection drawing there is no scale to map with, so the click gives no
    // result.
    EXPECT_FALSE(renderer.MapClick(QPoint(10, 10), current.height, current.width));
    FocusViewInput input = InputFor(stacked, FocusViewMode::StarSelection);
    input.current = &current;
    QImage image;
    // The smaller ratio decides, 0.703 against 0.8325, so the image fills the height and leaves a
    // margin on both sides.
    const QSize view(333, 211);  // scale min(333 / 400, 211 / 300)
    ASSERT_TRUE(renderer.Render(input, view, image));
    const double s = 211.0 / 300.0;
    struct Case {
        QPoint click;
        int row, column;
    };
    // A click is taken relative to the view centre (166, 105), divided by the scale, moved to the
    // image centre and rounded. For (236, 70) that is -35 / 0.7033 + 150 = 100.2, so row 100, and
    // 70 / 0.7033 + 200 = 299.5, so column 300. Clicks beyond the image end at its edge.
    const Case cases[] = {
        {{166, 105}, 150, 200},  // the view centre
        {{-500, -500}, 0, 0},    // clamped
        {{5000, 5000}, 299, 399},
        {{166 + 70, 105 - 35},
         static_cast<int>(static_cast<float>(-35 / s + 150) + 0.5),
         static_cast<int>(static_cast<float>(70 / s + 200) + 0.5)},
    };
    for (const Case& c : cases) {
        const auto mapped = renderer.MapClick(c.click, current.height, current.width);
        // Stops the test before the result is dereferenced.
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(mapped->first, c.row) << c.click.x() << "," << c.click.y();
        EXPECT_EQ(mapped->second, c.column) << c.click.x() << "," << c.click.y();
    }
    // The circle around the selected star: radius trunc(r * s) at its scaled position.
    input.selectedRow = 180;
    input.selectedColumn = 120;
    input.annulusRadius = 32;
    ASSERT_TRUE(renderer.Render(input, view, image));
    // The forward mapping, rounded the same way: x = 0.7033 * -80 + 166.5 = 110 and y = 0.7033 *
    // 30 + 105.5 = 126 after truncation, with a radius of 22.
    const int x = static_cast<int>(s * (120 - 200) + 166 + 0.5);
    const int y = static_cast<int>(s * (180 - 150) + 105 + 0.5);
    const int radius = static_cast<int>(32 * s);
    EXPECT_TRUE(OverlayNear(image, x + radius, y));
    EXPECT_TRUE(OverlayNear(image, x, y - radius));
    // Only the ring is drawn; the star in its middle stays visible.
    EXPECT_FALSE(IsOverlay(image.pixel(x, y)));
}

TEST(CFocusViewRendererTest, TheStarSelectionCacheDrawsWhatAFreshDrawingDraws) {
    const CFITSFile stacked = StackedStar();
    CFITSFile current = CurrentImage(640, 480, 5);
    CFocusViewRenderer cached;
    CFocusViewRenderer fresh;
    // Draws everything anew each time and so supplies the expected image for the renderer that
    // keeps its cache.
    fresh.SetCaching(false);
    FocusViewInput input = InputFor(stacked, FocusViewMode::StarSelection);
    input.current = &current;
    // The address of the image stays the same when its content is replaced, so this number has to
    // change with every new content for the cache to notice.
    input.currentImageVersion = 1;
    // The place of the main star in CurrentImage: row 480 * 0.6 and column 640 * 0.3.
    input.selectedRow = 288;
    input.selectedColumn = 192;

    struct Step {
        const char* what;
        std::function<void(FocusViewInput&, QSize&)> change;
    };
    QSize view(320, 240);
    // The changes add up, as each step works on the input and view left by the one before. The
    // steps that change nothing are there to make the cache be used as it stands, in the positive
    // and in the negative.
    const std::vector<Step> steps = {
        {"first", [](FocusViewInput&, QSize&) {}},
        {"again", [](FocusViewInput&, QSize&) {}},
        {"contrast", [](FocusViewInput& in, QSize&) { in.blackLimit = 20, in.whiteLimit = 90; }},
        {"negative", [](FocusViewInput& in, QSize&) { in.negative = true; }},
        {"negative again", [](FocusViewInput&, QSize&) {}},
        {"positive", [](FocusViewInput& in, QSize&) { in.negative = false; }},
        {"view size", [](FocusViewInput&, QSize& v) { v = QSize(301, 199); }},
        {"new image in the same object",
         [&](FocusViewInput& in, QSize&) {
             // Assigns into the object that the input already points to, so only the version tells
             // the two images apart.
             current = CurrentImage(640, 480, 6);
             ++in.currentImageVersion;
         }},
        {"image of another size",
         [&](FocusViewInput& in, QSize&) {
             current = CurrentImage(500, 520, 7);
             ++in.currentImageVersion;
         }},
        {"taller view", [](FocusViewInput&, QSize& v) { v = QSize(200, 400); }},
        {"the selected star moves", [](FocusViewInput& in, QSize&) { in.selectedRow = 100; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(input, view);
        QImage a;
        QImage b;
        // The same renderer object serves all steps, so leftovers from an earlier step would show
        // up as a difference from the fresh drawing.
        ASSERT_TRUE(cached.Render(input, view, a));
        ASSERT_TRUE(fresh.Render(input, view, b));
        ASSERT_EQ(a.size(), b.size());
        int inside = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
                // Counts lit pixels, since two entirely black drawings would also be equal.
                inside += qRed(a.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        // The narrowest case still passes clearly: the 500 by 520 image in a 200 by 400 view has
        // scale 0.4 and covers 200 * 208 = 41600 pixels, against a limit of 20000.
        EXPECT_GT(inside, a.width() * a.height() / 4);
    }
}

}  // namespace
}  // namespace vexalo
