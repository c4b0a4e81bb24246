#pragma once

#include <QColor>
#include <QPixmap>
#include <functional>

class QPainter;

namespace vexalo {

// The 16 x 16 button images, drawn by code, by their image numbers.
namespace ImageId {
inline constexpr int kRadioOn = 235;   // filled green disc
inline constexpr int kRadioOff = 236;  // red circle with a diagonal stroke
inline constexpr int kCheckOn = 239;   // filled green rounded square
inline constexpr int kCheckOff = 240;  // red square outline with a diagonal stroke
inline constexpr int kHelp = 242;      // blue round badge with a question mark
inline constexpr int kNew = 258;       // yellow star
inline constexpr int kDelete = 259;    // red cross
inline constexpr int kSave = 260;      // floppy disk
}  // namespace ImageId

inline constexpr int kButtonImageSize = 16;

// The light grey background of every button image.
QColor ButtonImageBackground();

// Draws one image onto a 16 x 16 pixmap already filled with the background, with antialiasing on.
using ButtonImagePainter = std::function<void(QPainter& painter)>;

// Adds or replaces the drawing of an image number (for the images other parts of the program
// draw: tab pictograms, main-window buttons). Call from the GUI thread before the image is
// first used.
void RegisterButtonImage(int id, ButtonImagePainter painter);
bool HasButtonImage(int id);
// The image of that number, drawn once and cached; a null pixmap for an unknown number.
QPixmap ButtonImage(int id);

}  // namespace vexalo
