/*
 * Measures a font once to get a horizontal and a vertical pixel base, then scales dialog units by
 * them in rounded integer arithmetic.
 */
#include "platform/DialogUnits.h"

#include <QFontMetrics>

namespace vexalo {

namespace {

// a × b / c rounded half away from zero, in 64 bits.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int extent =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Halves the width per letter pair, rounding up: an extent of 390 gives 15, then 16 / 2 = 8.
    m_baseX = (extent / 26 + 1) / 2;
    m_baseY = metrics.height();
    if (m_baseX < 1) {
        m_baseX = 1;
    }
    if (m_baseY < 1) {
        m_baseY = 1;
    }
}

int DialogUnits::X(int units) const {
    return MulDiv(units, m_baseX, 4);
}

int DialogUnits::Y(int units) const {
    return MulDiv(units, m_baseY, 8);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    const int left = X(x);
    const int top = Y(y);
    // With a horizontal base of 6, x 1 and width 1 convert to edges 2 and 3, so one pixel wide.
    return {left, top, X(x + width) - left, Y(y + height) - top};
}

}  // namespace vexalo
