/*
 * Shows the filters as a table whose current row is the list's own state, kept apart from Qt's
 * selection. m_currentRow decides the images: SetCurrentRow stores it and then has SetRowImages
 * write the number and icon of each row again. A mouse press or double click is only reported as a
 * signal, so the receiver has to call SetCurrentRow before the dot moves. CreateColumns measures
 * the width and font once, so it belongs after the list has got its size.
 */
#include "parfocal/CParfocalList.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace vexalo {

namespace {

// The image number is kept beside the icon, because a QIcon cannot tell which picture it holds;
// RowImageOf reads this number back.
constexpr int kImageRole = Qt::UserRole + 1;

QPixmap DrawRowImage(int image) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content, so it is cleared before the antialiased edges are
    // blended onto it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (image == CParfocalList::kImageActive) {
        p.setPen(QPen(QColor(20, 110, 30), 1.0));
        p.setBrush(QColor(40, 180, 50));
        p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
    } else {
        p.setPen(QPen(QColor(210, 30, 30), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6, 6);
        // Both ends lie 4.2 from the centre on each axis, about 5.94 along the diagonal, so the
        // bar meets the circle of radius 6.
        p.drawLine(QPointF(3.8, 3.8), QPointF(12.2, 12.2));
    }
    return pixmap;
}

}  // namespace

// The icons are drawn on the first call and then shared by the rows. That call needs a running
// QGuiApplication, because it paints pixmaps. A number other than kImageActive gives the inactive
// icon.
QIcon CParfocalList::RowIcon(int image) {
    static const QIcon active(DrawRowImage(kImageActive));
    static const QIcon inactive(DrawRowImage(kImageInactive));
    return image == kImageActive ? active : inactive;
}

CParfocalList::CParfocalList(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(3);
    setShowGrid(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CParfocalList::CreateColumns(const QString& nameHeader, const QString& offsetHeader,
                                  const QString& widestName) {
    const QFontMetrics metrics(font());
    const int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int imageWidth = 2 * edge + 20;
    // The offset column holds its header with the header's own margins.
    const int headerMargin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    // The header text is measured with a blank on either side, so it does not touch the column's
    // edges.
    const int offsetWidth =
        metrics.horizontalAdvance(QLatin1Char(' ') + offsetHeader + QLatin1Char(' ')) +
        2 * headerMargin;
    // The list's inside: its width without the frame and the grid's three lines.
    const int inside = width() - 2 * frameWidth() - 3;
    // The name column takes what the other two leave, but never less than the widest name needs.
    // With 300 inside, 60 for the offset and 22 for the image, 218 remain; a widest name of 240
    // makes the column 240.
    const int nameWidth =
        std::max(inside - offsetWidth - imageWidth, metrics.horizontalAdvance(widestName));
    setHorizontalHeaderLabels({QString(), nameHeader, offsetHeader});
    horizontalHeaderItem(kImageColumn)->setTextAlignment(Qt::AlignCenter);
    horizontalHeaderItem(kNameColumn)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeaderItem(kOffsetColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setColumnWidth(kImageColumn, imageWidth);
    setColumnWidth(kNameColumn, nameWidth);
    setColumnWidth(kOffsetColumn, offsetWidth);
}

void CParfocalList::AddRow(const QString& name, const QString& offset, bool makeCurrent) {
    // The count before the insertion is the index of the new last row.
    const int row = rowCount();
    insertRow(row);
    auto* image = new QTableWidgetItem();
    image->setData(kImageRole, makeCurrent ? kImageActive : kImageInactive);
    image->setIcon(RowIcon(makeCurrent ? kImageActive : kImageInactive));
    image->setTextAlignment(Qt::AlignCenter);
    // The table takes ownership of the items passed to setItem.
    setItem(row, kImageColumn, image);
    setItem(row, kNameColumn, new QTableWidgetItem(name));
    auto* offsetItem = new QTableWidgetItem(offset);
    offsetItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, kOffsetColumn, offsetItem);
    // Going through SetCurrentRow also turns the previously current row's image back to inactive.
    if (makeCurrent) {
        SetCurrentRow(row);
    }
}

QString CParfocalList::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

// A cell without an item is left alone; no item is created for it.
void CParfocalList::SetCellText(int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
    }
}

// The row is not checked against the row count; with a number that matches no row, all rows show
// the inactive image.
void CParfocalList::SetCurrentRow(int row) {
    m_currentRow = row;
    SetRowImages();
}

int CParfocalList::RowImageOf(int row) const {
    const QTableWidgetItem* cell = item(row, kImageColumn);
    return cell != nullptr ? cell->data(kImageRole).toInt() : kImageInactive;
}

void CParfocalList::SetRowImages() {
    for (int row = 0; row < rowCount(); ++row) {
        if (QTableWidgetItem* cell = item(row, kImageColumn)) {
            const int image = row == m_currentRow ? kImageActive : kImageInactive;
            cell->setData(kImageRole, image);
            cell->setIcon(RowIcon(image));
        }
    }
}

// The base handler is not called, so Qt's own current cell and selection stay untouched. rowAt
// gives -1 below the last row, and such a press is accepted without a signal.
void CParfocalList::mousePressEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && event->button() == Qt::LeftButton) {
        emit rowClicked(row);
    }
    event->accept();
}

// Qt delivers the first press of a double click as an ordinary press, so rowClicked has already
// been emitted for the row when this runs.
void CParfocalList::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (row >= 0 && (column == kNameColumn || column == kOffsetColumn) &&
        event->button() == Qt::LeftButton) {
        emit cellDoubleClickedAt(row, column);
    }
    event->accept();
}

// Accepting the event also keeps it from travelling on to the parent widget.
void CParfocalList::keyPressEvent(QKeyEvent* event) {
    // No keyboard navigation: the current row changes only by clicks and the buttons.
    event->accept();
}

}  // namespace vexalo
