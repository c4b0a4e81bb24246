/*
 * Draws small button images with QPainter on first request and keeps the finished pixmaps by image
 * number. A registry holds one painter function per number next to the pixmap cache; it starts
 * with the built-in drawings, and other code can add or replace entries. ButtonImage looks in the
 * cache first, then runs the painter on a prepared background and stores the result.
 */
#include "controls/ButtonImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <map>
#include <numbers>

namespace vexalo {

namespace {

// The two maps share their keys. A cache entry exists only after its painter has run, and it must
// be dropped when that painter is replaced.
struct ImageRegistry {
    std::map<int, ButtonImagePainter> painters;
    std::map<int, QPixmap> cache;
};

void DrawCheckOff(QPainter& p) {
    // A red square outline with a diagonal stroke.
    p.setPen(QPen(QColor(200, 30, 30), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.drawLine(QPointF(3.5, 12.5), QPointF(12.5, 3.5));
}

void DrawCheckOn(QPainter& p) {
    // A filled green rounded square.
    p.setPen(QPen(QColor(20, 110, 20), 1.0));
    p.setBrush(QColor(40, 170, 40));
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2.5, 2.5);
}

void DrawRadioOff(QPainter& p) {
    // A red circle with a diagonal stroke.
    p.setPen(QPen(QColor(200, 30, 30), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
    p.drawLine(QPointF(4.2, 11.8), QPointF(11.8, 4.2));
}

void DrawRadioOn(QPainter& p) {
    // A filled green disc.
    p.setPen(QPen(QColor(20, 110, 20), 1.0));
    p.setBrush(QColor(40, 170, 40));
    p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
}

void DrawHelp(QPainter& p) {
    // A blue round badge with a white question mark.
    p.setPen(QPen(QColor(20, 60, 150), 1.0));
    p.setBrush(QColor(45, 105, 210));
    p.drawEllipse(QPointF(8, 8), 7, 7);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
}

void DrawNew(QPainter& p) {
    // A yellow five-pointed star.
    QPolygonF star;
    // Ten corners alternate between radius 7.2 and 3.0, 36 degrees apart. The first angle is -90
    // degrees, which points up because y grows downwards, so the top tip lies at (8, 1.2).
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? 7.2 : 3.0;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(8 + radius * std::cos(angle), 8.4 + radius * std::sin(angle));
    }
    p.setPen(QPen(QColor(170, 120, 0), 1.0));
    p.setBrush(QColor(255, 210, 30));
    p.drawPolygon(star);
}

void DrawDelete(QPainter& p) {
    // A red cross.
    p.setPen(QPen(QColor(205, 25, 25), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void DrawSave(QPainter& p) {
    // A floppy disk: dark blue body, a grey shutter at the top and a white label below.
    p.setPen(QPen(QColor(20, 30, 70), 1.0));
    p.setBrush(QColor(40, 60, 140));
    QPainterPath body;
    body.moveTo(1.5, 1.5);
    body.lineTo(12.5, 1.5);
    body.lineTo(14.5, 3.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    p.drawPath(body);
    // The outline is switched off for the parts on top of the body. They are painted in order, so
    // the dark slot at 741 must follow the grey shutter it lies on.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(4, 2, 7, 4.5));
    p.setBrush(QColor(40, 60, 140));
    p.drawRect(QRectF(8.5, 2.8, 1.6, 3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 9, 9, 5));
}

ImageRegistry& Registry() {
    // Built on the first call, so the built-in painters are in place before a registration can
    // replace one of them. The maps carry no lock.
    static ImageRegistry registry = [] {
        ImageRegistry r;
        r.painters[ImageId::kCheckOff] = DrawCheckOff;
        r.painters[ImageId::kCheckOn] = DrawCheckOn;
        r.painters[ImageId::kRadioOff] = DrawRadioOff;
        r.painters[ImageId::kRadioOn] = DrawRadioOn;
        r.painters[ImageId::kHelp] = DrawHelp;
        r.painters[ImageId::kNew] = DrawNew;
        r.painters[ImageId::kDelete] = DrawDelete;
        r.painters[ImageId::kSave] = DrawSave;
        return r;
    }();
    return registry;
}

}  // namespace

QColor ButtonImageBackground() {
    return QColor(212, 208, 200);
}

void RegisterButtonImage(int id, ButtonImagePainter painter) {
    ImageRegistry& registry = Registry();
    registry.painters[id] = std::move(painter);
    // Without this, ButtonImage would go on returning the old drawing. Pixmaps already handed out
    // keep their content.
    registry.cache.erase(id);
}

bool HasButtonImage(int id) {
    return Registry().painters.count(id) != 0;
}

QPixmap ButtonImage(int id) {
    ImageRegistry& registry = Registry();
    if (const auto cached = registry.cache.find(id); cached != registry.cache.end()) {
        return cached->second;
    }
    const auto painter = registry.painters.find(id);
    // An empty std::function is treated like an unknown number, since calling it would throw.
    if (painter == registry.painters.end() || !painter->second) {
        return {};
    }
    QImage image(kButtonImageSize, kButtonImageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(ButtonImageBackground());
    {
        // The inner scope ends the painter before the image is converted, so the drawing is
        // complete and the image is no longer in use as a paint device.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        painter->second(p);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    registry.cache[id] = pixmap;
    return pixmap;
}

}  // namespace vexalo
