/*
 * Checks the numbered button pictures pixel by pixel, since comparing whole images would tie the
 * tests to every detail of a drawing. Each built-in id is rendered and sampled at one background
 * corner and one covered pixel. The remaining tests register a drawing of their own and ask for an
 * id that has none.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "../support/TestCaseName.h"
#include "controls/ButtonImages.h"

namespace vexalo {
namespace {

// Compares each colour channel on its own and ignores alpha. The limit is inclusive, so a
// tolerance of 0 demands equal red, green and blue.
bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

struct ImageCase {
    int id;
    QPoint probe;     // a pixel the drawing covers
    QColor expected;  // its colour, within 60 per channel
};

class ButtonImageTest : public ::testing::TestWithParam<ImageCase> {};

// The bottom-left corner must stay free of drawing in all listed images, because it stands for the
// background here.
TEST_P(ButtonImageTest, IsA16By16DrawingOnLightGrey) {
    const ImageCase& c = GetParam();
    ASSERT_TRUE(HasButtonImage(c.id));
    const QImage image = ButtonImage(c.id).toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(Near(image.pixelColor(0, 15), ButtonImageBackground(), 2));
    EXPECT_TRUE(Near(image.pixelColor(c.probe), c.expected, 60))
        << image.pixelColor(c.probe).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Images, ButtonImageTest,
    ::testing::Values(ImageCase{ImageId::kCheckOn, {8, 8}, QColor(40, 170, 40)},
                      ImageCase{ImageId::kCheckOff, {7, 8}, QColor(200, 30, 30)},
                      ImageCase{ImageId::kRadioOn, {8, 8}, QColor(40, 170, 40)},
                      ImageCase{ImageId::kRadioOff, {7, 8}, QColor(200, 30, 30)},
                      ImageCase{ImageId::kHelp, {3, 8}, QColor(45, 105, 210)},
                      ImageCase{ImageId::kNew, {8, 8}, QColor(255, 210, 30)},
                      ImageCase{ImageId::kDelete, {8, 8}, QColor(205, 25, 25)},
                      ImageCase{ImageId::kSave, {8, 11}, QColor(255, 255, 255)}),
    [](const ::testing::TestParamInfo<ImageCase>& param) {
        std::ostringstream text;
        text << "Image" << param.param.id;
        return vexalo::testing::CaseName(text.str());
    });

// 9999 must stay unregistered by other tests in the same program.
TEST(ButtonImagesTest, AnUnknownNumberHasNoImage) {
    EXPECT_FALSE(HasButtonImage(9999));
    EXPECT_TRUE(ButtonImage(9999).isNull());
}

TEST(ButtonImagesTest, OtherPartsRegisterTheirImages) {
    RegisterButtonImage(9001, [](QPainter& p) { p.fillRect(4, 4, 8, 8, Qt::black); });
    ASSERT_TRUE(HasButtonImage(9001));
    // Fetching here, before the second registration, gives the cache a chance to hold the black
    // drawing; without it the replacement check below would prove little.
    QImage image = ButtonImage(9001).toImage();
    EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::black));
    EXPECT_TRUE(Near(image.pixelColor(1, 1), ButtonImageBackground(), 0));

    // A new drawing replaces the cached one.
    RegisterButtonImage(9001, [](QPainter& p) { p.fillRect(4, 4, 8, 8, Qt::white); });
    image = ButtonImage(9001).toImage();
    EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::white));
}

}  // namespace
}  // namespace vexalo
