/*
 * Paints the program's pictures in code with QPainter, so that no image file has to be loaded. The
 * button and tab drawings use a square of about 16 units with y growing downwards;
 * RegisterVexaloImages hands them over under their ImageId as functions, not as finished pictures.
 * The program and mask icons are instead drawn at once into a transparent image of the wanted
 * size, scaled from a grid of 64 or 32 units, and returned as pixmaps. The functions that return
 * pixmaps or icons need an existing Qt GUI application.
 */
#include "resources/VexaloImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <numbers>

#include "controls/ButtonImages.h"

namespace vexalo {

namespace {

constexpr double kPi = std::numbers::pi;

void DrawAbout(QPainter& p) {
    // A blue round badge with a white "i".
    p.setPen(QPen(QColor(20, 60, 150), 1.0));
    p.setBrush(QColor(45, 105, 210));
    p.drawEllipse(QPointF(8, 8), 7, 7);
    // Without this the dot and the stem would keep the dark blue outline of the badge.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.6), 1.3, 1.3);
    p.drawRoundedRect(QRectF(6.9, 6.8, 2.2, 6.2), 0.6, 0.6);
}

void DrawExit(QPainter& p) {
    // A grey cross.
    p.setPen(QPen(QColor(96, 96, 96), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void DrawOpen(QPainter& p) {
    // An open yellow folder with a green arrow out of it.
    p.setPen(QPen(QColor(140, 100, 10), 1.0));
    p.setBrush(QColor(235, 190, 60));
    QPainterPath back;
    back.moveTo(1.5, 5.5);
    back.lineTo(5.5, 5.5);
    back.lineTo(6.5, 6.5);
    back.lineTo(11.5, 6.5);
    back.lineTo(11.5, 14.5);
    back.lineTo(1.5, 14.5);
    back.closeSubpath();
    p.drawPath(back);
    // The front is painted over the back and shares its two lower corners, which makes the folder
    // look tilted open.
    p.setBrush(QColor(250, 215, 100));
    QPolygonF front;
    front << QPointF(1.5, 14.5) << QPointF(4.0, 9.0) << QPointF(14.5, 9.0) << QPointF(11.5, 14.5);
    p.drawPolygon(front);
    p.setPen(QPen(QColor(20, 130, 20), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.0, 6.0), QPointF(13.5, 1.8));
    p.drawLine(QPointF(13.5, 1.8), QPointF(10.5, 1.8));
    p.drawLine(QPointF(13.5, 1.8), QPointF(13.5, 4.8));
}

// Draws an arc of radius 5.5 round (8, 8) and a filled head at its end. Angles are in degrees, 0
// at the right and growing counter-clockwise; a negative span runs clockwise. The caller sets the
// pen first, as it gives the colour of both parts; the brush is left in that colour.
void DrawArcArrow(QPainter& p, double startDegrees, double spanDegrees) {
    const QRectF circle(2.5, 2.5, 11, 11);
    p.setBrush(Qt::NoBrush);
    p.drawArc(circle, static_cast<int>(startDegrees * 16), static_cast<int>(spanDegrees * 16));
    // The arrow head at the end of the arc, pointing along it.
    const double end = (startDegrees + spanDegrees) * kPi / 180.0;
    // Screen y grows downwards, hence the minus before the sine. A start of 100 with a span of 130
    // ends at 230 degrees and puts the tip near (4.5, 12.2).
    const QPointF tip(8 + 5.5 * std::cos(end), 8 - 5.5 * std::sin(end));
    // The arc travels a quarter turn ahead of its end angle when counter-clockwise and a quarter
    // turn behind it when clockwise: 230 becomes 320 degrees, towards the lower right.
    const double direction = end - (spanDegrees > 0 ? -kPi / 2 : kPi / 2);
    const QPointF along(std::cos(direction), -std::sin(direction));
    const QPointF across(-along.y(), along.x());
    QPolygonF head;
    head << tip + along * 2.6 << tip + across * 2.4 << tip - across * 2.4;
    p.setBrush(p.pen().color());
    p.drawPolygon(head);
}

void DrawAlign(QPainter& p) {
    // Two green circular arrows chasing each other.
    p.setPen(QPen(QColor(30, 140, 40), 1.8, Qt::SolidLine, Qt::FlatCap));
    DrawArcArrow(p, 100, 130);
    // The second arc is the first turned by 180 degrees. Two arcs of 130 leave two gaps of 50
    // degrees, where the heads find room.
    DrawArcArrow(p, 280, 130);
}

void DrawZoomActual(QPainter& p) {
    // A frame with an arrow out of each corner.
    p.setPen(QPen(QColor(60, 60, 60), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 4.5, 7, 7));
    p.setPen(QPen(QColor(30, 60, 160), 1.4, Qt::SolidLine, Qt::RoundCap));
    const QPointF corners[] = {{1.5, 1.5}, {14.5, 1.5}, {14.5, 14.5}, {1.5, 14.5}};
    const QPointF inner[] = {{4.0, 4.0}, {12.0, 4.0}, {12.0, 12.0}, {4.0, 12.0}};
    for (int i = 0; i < 4; ++i) {
        p.drawLine(inner[i], corners[i]);
        const QPointF c = corners[i];
        // The barbs run from the tip back towards the middle: corner (14.5, 1.5) gives sx -1 and
        // sy 1, so they end at (11.5, 1.5) and (14.5, 4.5).
        const double sx = c.x() < 8 ? 1.0 : -1.0;
        const double sy = c.y() < 8 ? 1.0 : -1.0;
        p.drawLine(c, c + QPointF(sx * 3.0, 0));
        p.drawLine(c, c + QPointF(0, sy * 3.0));
    }
}

void DrawMagnifier(QPainter& p, int sign) {
    // A magnifying glass with a plus (sign +1) or a minus (sign -1).
    p.setPen(QPen(QColor(70, 50, 30), 3.0, Qt::SolidLine, Qt::RoundCap));
    // The handle comes before the lens, whose fill then hides the round cap reaching into it.
    p.drawLine(QPointF(10.5, 10.5), QPointF(14.0, 14.0));
    p.setPen(QPen(QColor(40, 40, 40), 1.4));
    p.setBrush(QColor(215, 235, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 4.8, 4.8);
    if (sign != 0) {
        p.setPen(QPen(QColor(20, 20, 20), 1.5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(4.2, 6.5), QPointF(8.8, 6.5));
        if (sign > 0) {
            p.drawLine(QPointF(6.5, 4.2), QPointF(6.5, 8.8));
        }
    }
}

// The tab pictograms are black.
const QColor kPictogram(0, 0, 0);

void DrawTabCapture(QPainter& p) {
    // An arrow pointing right.
    p.setPen(Qt::NoPen);
    p.setBrush(kPictogram);
    QPolygonF arrow;
    arrow << QPointF(2, 6) << QPointF(8, 6) << QPointF(8, 2.5) << QPointF(14, 8) << QPointF(8, 13.5)
          << QPointF(8, 10) << QPointF(2, 10);
    p.drawPolygon(arrow);
}

void DrawTabAnalysis(QPainter& p) {
    // A calculator: body, display and a grid of keys.
    p.setPen(QPen(kPictogram, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(kPictogram);
    p.drawRect(QRectF(5, 3, 6, 3));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Keys of 1.5 in steps of 2.2 leave gaps of 0.7; the last one ends at (10.9, 13.4),
            // inside the body.
            p.drawRect(QRectF(5 + column * 2.2, 7.5 + row * 2.2, 1.5, 1.5));
        }
    }
}

void DrawTabViewBlack(QPainter& p) {
    // A black magnifying glass.
    p.setPen(QPen(kPictogram, 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.5, 10.5), QPointF(14.0, 14.0));
    p.setPen(QPen(kPictogram, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
}

void DrawTabSelect(QPainter& p) {
    // A mouse pointer.
    p.setPen(QPen(kPictogram, 1.0));
    p.setBrush(kPictogram);
    QPolygonF pointer;
    pointer << QPointF(4, 1.5) << QPointF(4, 13) << QPointF(6.8, 10.4) << QPointF(8.8, 14.6)
            << QPointF(10.6, 13.8) << QPointF(8.6, 9.7) << QPointF(12.2, 9.7);
    p.drawPolygon(pointer);
}

void DrawTabParfocal(QPainter& p) {
    // Two upright bars of different height.
    p.setPen(Qt::NoPen);
    p.setBrush(kPictogram);
    p.drawRect(QRectF(3.5, 3, 3.5, 11));
    p.drawRect(QRectF(9, 6, 3.5, 8));
}

void DrawTabFocuser(QPainter& p) {
    // A target: two rings, a centre dot and a cross.
    p.setPen(QPen(kPictogram, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6, 6);
    p.drawEllipse(QPointF(8, 8), 3.2, 3.2);
    // Each arm crosses the outer ring and stops short of the inner one, which keeps the middle
    // open for the dot.
    p.drawLine(QPointF(8, 0.5), QPointF(8, 4));
    p.drawLine(QPointF(8, 12), QPointF(8, 15.5));
    p.drawLine(QPointF(0.5, 8), QPointF(4, 8));
    p.drawLine(QPointF(12, 8), QPointF(15.5, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(kPictogram);
    p.drawEllipse(QPointF(8, 8), 1.2, 1.2);
}

void DrawPlug(QPainter& p, const QColor& body) {
    // A connector plug lying diagonally: a body, two prongs and a cable.
    p.save();
    p.translate(8, 8);
    // The plug is laid out along the x axis and then turned. rotate counts clockwise, so -45
    // points the prongs to the upper right and the cable to the lower left.
    p.rotate(-45);
    p.setPen(QPen(body.darker(160), 1.0));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(-3.5, -3.0, 6.0, 6.0), 1.0, 1.0);
    p.setPen(QPen(QColor(90, 90, 90), 1.3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(2.5, -1.6), QPointF(6.5, -1.6));
    p.drawLine(QPointF(2.5, 1.6), QPointF(6.5, 1.6));
    p.setPen(QPen(QColor(40, 40, 40), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-3.5, 0), QPointF(-7.5, 0));
    p.restore();
}

void DrawArrow(QPainter& p, double angleDegrees, const QColor& colour) {
    // A thick arrow through the middle, pointing at angleDegrees (0 right, 90 up).
    p.save();
    p.translate(8, 8);
    // QPainter turns clockwise for positive angles, so the sign is flipped: 90 gives an arrow
    // pointing up.
    p.rotate(-angleDegrees);
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    QPolygonF arrow;
    arrow << QPointF(-6, -1.8) << QPointF(1, -1.8) << QPointF(1, -5) << QPointF(6.5, 0)
          << QPointF(1, 5) << QPointF(1, 1.8) << QPointF(-6, 1.8);
    p.drawPolygon(arrow);
    p.restore();
}

void DrawAutoFocus(QPainter& p) {
    // Two slim arrows, one up and one down.
    const QColor colour(30, 120, 200);
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    QPolygonF up;
    up << QPointF(3, 7) << QPointF(6, 1.5) << QPointF(9, 7) << QPointF(7, 7) << QPointF(7, 14)
       << QPointF(5, 14) << QPointF(5, 7);
    p.drawPolygon(up);
    QPolygonF down;
    // This is the first arrow turned by half a turn about (8, 8): (6, 1.5) becomes (10, 14.5).
    down << QPointF(7, 9) << QPointF(10, 14.5) << QPointF(13, 9) << QPointF(11, 9) << QPointF(11, 2)
         << QPointF(9, 2) << QPointF(9, 9);
    p.drawPolygon(down);
}

void DrawCancel(QPainter& p) {
    // A red octagonal stop sign with a white bar.
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // The start at 22.5 degrees puts a flat side on top, as the corners at 67.5 and 112.5
        // degrees have the same height. A start at 0 would stand the sign on a corner.
        const double a = (22.5 + 45.0 * i) * kPi / 180.0;
        octagon << QPointF(8 + 7 * std::cos(a), 8 - 7 * std::sin(a));
    }
    p.setPen(QPen(QColor(120, 0, 0), 1.0));
    p.setBrush(QColor(210, 30, 30));
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 7, 8, 2));
}

void DrawTabConfig(QPainter& p) {
    // A wrench lying diagonally: a handle and an open jaw at the upper right.
    p.setPen(QPen(kPictogram, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 13), QPointF(9.5, 6.5));
    p.setPen(Qt::NoPen);
    p.setBrush(kPictogram);
    QPainterPath jaw;
    jaw.addEllipse(QPointF(11, 5), 4, 4);
    QPainterPath mouth;
    mouth.addRect(QRectF(10, 0, 6, 4.5));
    QPainterPath opening = jaw.subtracted(mouth.translated(0.8, -0.6));
    p.save();
    p.translate(11, 5);
    // Turning about (11, 5), the centre of the jaw, keeps it on the end of the handle while its
    // notch swings clockwise to face right.
    p.rotate(45);
    p.translate(-11, -5);
    p.drawPath(opening);
    p.restore();
}

// All measures follow from radius. With the 25 of the program icon the spikes reach 23.75 from the
// centre, their lines are about 1.8 wide and the glow has a radius of 8.75.
void DrawStarWithSpikes(QPainter& p, const QPointF& centre, double radius) {
    // A bright star with the three crossing diffraction spikes of a focus mask.
    const double spike = radius * 0.95;
    QPen pen(QColor(255, 250, 225), radius / 14.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    for (double angle : {90.0, 70.0, 110.0}) {
        const double a = angle * kPi / 180.0;
        const QPointF d(spike * std::cos(a), spike * std::sin(a));
        p.drawLine(centre - d, centre + d);
    }
    QRadialGradient glow(centre, radius * 0.35);
    glow.setColorAt(0.0, QColor(255, 255, 255));
    glow.setColorAt(0.4, QColor(255, 245, 200));
    glow.setColorAt(1.0, QColor(255, 220, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius * 0.35, radius * 0.35);
}

QPixmap DrawProgramIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // From here on, lengths are 64ths of the side. At 16 pixels the factor is 0.25, and the 4 unit
    // rim comes out 1 pixel wide.
    p.scale(size / 64.0, size / 64.0);
    // A night-blue disc (the telescope aperture) with a red rim, and the star with its spikes.
    QRadialGradient sky(QPointF(32, 28), 34);
    sky.setColorAt(0.0, QColor(40, 60, 120));
    sky.setColorAt(1.0, QColor(8, 12, 40));
    p.setPen(QPen(QColor(233, 36, 39), 4.0));
    p.setBrush(sky);
    p.drawEllipse(QPointF(32, 32), 29, 29);
    DrawStarWithSpikes(p, QPointF(32, 32), 25);
    return QPixmap::fromImage(image);
}

QPixmap DrawMaskIcon(int size, bool plus) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    // A round mask seen from the front: dark plate with slotted sectors; the Plus mask has
    // three sectors around a clear centre, the plain mask two halves.
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.setBrush(QColor(60, 60, 66));
    p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    QPainterPath plate;
    plate.addEllipse(QPointF(16, 16), 13, 13);
    p.save();
    p.setClipPath(plate);
    p.setPen(QPen(QColor(215, 215, 220), 1.2));
    const int sectors = plus ? 3 : 2;
    // These angles run clockwise on the screen, with -90 at the top. Only the table that matches
    // plus is read, so s = 2 never reaches the two rows of halfAngles.
    const double sectorAngles[3][2] = {{-90, 30}, {30, 150}, {150, 270}};
    const double halfAngles[2][2] = {{-90, 90}, {90, 270}};
    for (int s = 0; s < sectors; ++s) {
        const double from = plus ? sectorAngles[s][0] : halfAngles[s][0];
        const double to = plus ? sectorAngles[s][1] : halfAngles[s][1];
        const double mid = (from + to) / 2.0 * kPi / 180.0;
        const double slant = (s % 2 == 0 ? 1 : -1) * 0.35;
        // The slots lie across the sector's middle direction, tilted by 0.35 radians, about 20
        // degrees, with alternating sign. The plain mask's middles 0 and 180 give about 110 and
        // 250 degrees, so its halves lean to opposite sides.
        const double slotAngle = mid + kPi / 2 + slant;
        QPainterPath wedge;
        wedge.moveTo(16, 16);
        // arcTo counts counter-clockwise, so both angles are negated to match the slots. The
        // sector from -90 to 30 becomes a start of 90 and a sweep of -120.
        wedge.arcTo(QRectF(3, 3, 26, 26), -from, -(to - from));
        wedge.closeSubpath();
        p.save();
        // The save and restore around this clip drop the wedge again; otherwise the next wedge
        // would be intersected with it and lose its lines.
        p.setClipPath(wedge, Qt::IntersectClip);
        const QPointF along(std::cos(slotAngle), std::sin(slotAngle));
        const QPointF across(-along.y(), along.x());
        for (int k = -8; k <= 8; ++k) {
            const QPointF base = QPointF(16, 16) + across * (k * 2.4);
            p.drawLine(base - along * 20, base + along * 20);
        }
        p.restore();
    }
    p.restore();
    if (plus) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 60, 66));
        p.drawEllipse(QPointF(16, 16), 3.2, 3.2);
    }
    return QPixmap::fromImage(image);
}

}  // namespace

// Registers the drawings on the first call; later calls return at once, so repeated calls do no
// harm.
void RegisterVexaloImages() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterButtonImage(ImageId::kAbout, DrawAbout);
    RegisterButtonImage(ImageId::kExit, DrawExit);
    RegisterButtonImage(ImageId::kOpen, DrawOpen);
    RegisterButtonImage(ImageId::kAlign, DrawAlign);
    RegisterButtonImage(ImageId::kZoomActual, DrawZoomActual);
    // A registered drawing takes only the painter, so the lambda supplies the sign; the plug and
    // arrow entries do the same with colour and angle.
    RegisterButtonImage(ImageId::kZoomIn, [](QPainter& p) { DrawMagnifier(p, 1); });
    RegisterButtonImage(ImageId::kZoomOut, [](QPainter& p) { DrawMagnifier(p, -1); });
    RegisterButtonImage(ImageId::kLink, [](QPainter& p) { DrawPlug(p, QColor(170, 170, 170)); });
    RegisterButtonImage(ImageId::kUnlink, [](QPainter& p) { DrawPlug(p, QColor(215, 40, 40)); });
    RegisterButtonImage(ImageId::kCalibrate, DrawTabAnalysis);
    RegisterButtonImage(ImageId::kPulse, [](QPainter& p) { DrawArrow(p, 0, QColor(30, 150, 40)); });
    RegisterButtonImage(ImageId::kAutoFocus, DrawAutoFocus);
    RegisterButtonImage(ImageId::kCancel, DrawCancel);
    RegisterButtonImage(ImageId::kStepIn,
                        [](QPainter& p) { DrawArrow(p, 90, QColor(30, 120, 200)); });
    RegisterButtonImage(ImageId::kStepOut,
                        [](QPainter& p) { DrawArrow(p, -90, QColor(30, 120, 200)); });
    RegisterButtonImage(ImageId::kTabCapture, DrawTabCapture);
    RegisterButtonImage(ImageId::kTabAnalysis, DrawTabAnalysis);
    RegisterButtonImage(ImageId::kTabView, DrawTabViewBlack);
    RegisterButtonImage(ImageId::kTabSelect, DrawTabSelect);
    RegisterButtonImage(ImageId::kTabParfocal, DrawTabParfocal);
    RegisterButtonImage(ImageId::kTabFocuser, DrawTabFocuser);
    RegisterButtonImage(ImageId::kTabConfig, DrawTabConfig);
}

QPixmap AscomBadgePixmap() {
    QPixmap pixmap(48, 56);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 120), 1.5));
    p.setBrush(QColor(40, 100, 180));
    p.drawRoundedRect(QRectF(1.5, 1.5, 45, 53), 6, 6);
    // A small telescope tube above the name.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.save();
    p.translate(24, 18);
    p.rotate(-30);
    p.drawRoundedRect(QRectF(-13, -4, 24, 8), 2, 2);
    p.drawRect(QRectF(11, -5, 3, 10));
    // Must come before the text, which would otherwise be slanted like the tube.
    p.restore();
    QFont font = p.font();
    // A size in pixels keeps the word fitting this fixed picture whatever the screen's resolution
    // setting.
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 32, 48, 18), Qt::AlignCenter, QStringLiteral("ASCOM"));
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Each size is drawn anew instead of being scaled from one picture, so edges are smoothed
        // for that size.
        icon.addPixmap(DrawProgramIcon(size));
    }
    return icon;
}

QPixmap ProgramIconPixmap(int size) {
    return DrawProgramIcon(size);
}

QPixmap ResourceIcon(int id, int size) {
    switch (id) {
        case IconId::kProgram:
            return DrawProgramIcon(size);
        case IconId::kMaskPlain:
            return DrawMaskIcon(size, false);
        case IconId::kMaskPlus:
            return DrawMaskIcon(size, true);
        default:
            // An unknown id gives a null pixmap, which a caller can tell by isNull().
            return {};
    }
}

}  // namespace vexalo
