#pragma once

#include <QFont>
#include <QRect>

namespace vexalo {

// Converts dialog units into pixels for a dialog font, the way dialog templates are laid out:
// the horizontal base unit is the average width of the Latin letters, the vertical one the font
// height; a horizontal dialog unit is a quarter of the first, a vertical one an eighth of the
// second. Edges are converted independently and rounded, so neighbouring controls meet.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int X(int units) const;
    int Y(int units) const;
    // The rectangle x, y, width, height in dialog units, in pixels.
    QRect Rect(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace vexalo
