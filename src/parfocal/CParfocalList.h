#pragma once

#include <QString>
#include <QTableWidget>

namespace vexalo {

// The list of the Parfocal tab: one row per filter with three columns, the row image (a green
// dot on the current row, a red prohibition sign on the others), the name and the offset.
// The current row is the active filter; it is not the view's selection, which stays empty.
// Clicks and double clicks are reported as signals; keys do nothing in the list.
class CParfocalList : public QTableWidget {
    Q_OBJECT

public:
    enum Column { kImageColumn = 0, kNameColumn = 1, kOffsetColumn = 2 };
    enum RowImage { kImageInactive = 0, kImageActive = 1 };

    explicit CParfocalList(QWidget* parent = nullptr);

    // The three columns with their headers; the widths follow the list's width and font.
    void CreateColumns(const QString& nameHeader, const QString& offsetHeader,
                       const QString& widestName);

    // Appends a row; when makeCurrent, it becomes the current row.
    void AddRow(const QString& name, const QString& offset, bool makeCurrent);
    QString CellText(int row, int column) const;
    void SetCellText(int row, int column, const QString& text);

    int CurrentRow() const { return m_currentRow; }
    void SetCurrentRow(int row);
    // The image of a row (kImageActive or kImageInactive).
    int RowImageOf(int row) const;

    // The two row images, 16 x 16.
    static QIcon RowIcon(int image);

signals:
    // A click on a row (any column).
    void rowClicked(int row);
    // A double click on a cell of the name or offset column.
    void cellDoubleClickedAt(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetRowImages();

    int m_currentRow = 0;
};

}  // namespace vexalo
