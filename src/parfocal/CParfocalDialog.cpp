/*
 * Shows the filters as list rows, one of them current, and lets the user add, delete, rename and
 * re-measure them. Stored texts are loaded into m_records and BuildRows turns them into rows; from
 * then on the rows are the working copy, read back by RecordsFromRows and put into m_records when
 * the dialog data are saved. Row 0 stands for "not used" and is neither edited, deleted nor
 * stored. Two line editors float over the cells of the current row, so CommitEdit has to run
 * before the current row changes or rows are removed.
 */
#include "parfocal/CParfocalDialog.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "parfocal/CParfocalList.h"
#include "platform/MessageBoxes.h"
#include "resources/StringTable.h"
#include "resources/VexaloImages.h"

namespace vexalo {

namespace {

// The images of the New, Delete and Set buttons.
constexpr int kImageTableNew = 286;     // a small table with a plus sign
constexpr int kImageTableDelete = 287;  // a table with a red cross
constexpr int kImageCurvedArrow = 288;  // a curved arrow

// With a 1.0 wide pen, coordinates ending in .5 make each line fill whole pixels at unscaled size
// instead of blurring over two.
void DrawTable(QPainter& p) {
    p.setPen(QPen(QColor(70, 70, 70), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 10, 9));
    p.drawLine(QPointF(1.5, 5.5), QPointF(11.5, 5.5));
    p.drawLine(QPointF(1.5, 8.5), QPointF(11.5, 8.5));
    p.drawLine(QPointF(5.5, 2.5), QPointF(5.5, 11.5));
}

// Runs for every dialog that is initialised; the static flag limits the registration to the first.
void RegisterParfocalImages() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterButtonImage(kImageTableNew, [](QPainter& p) {
        DrawTable(p);
        p.setPen(QPen(QColor(30, 150, 40), 2.0));
        p.drawLine(QPointF(12, 9), QPointF(12, 15));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
    });
    RegisterButtonImage(kImageTableDelete, [](QPainter& p) {
        DrawTable(p);
        p.setPen(QPen(QColor(210, 30, 30), 2.0));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        p.drawLine(QPointF(14.5, 9.5), QPointF(9.5, 14.5));
    });
    RegisterButtonImage(kImageCurvedArrow, [](QPainter& p) {
        p.setPen(QPen(QColor(30, 120, 200), 1.8));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // the arc starts at 20 degrees and spans 160, ending at nine o'clock. The arrow head drawn
        // below covers its 20 degree end.
        p.drawArc(QRectF(2.5, 4, 11, 11), 20 * 16, 160 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 120, 200));
        QPolygonF head;
        head << QPointF(10.5, 8.5) << QPointF(15.5, 8.5) << QPointF(13.5, 3.5);
        p.drawPolygon(head);
    });
}

QString OffsetText(double pixels) {
    return QString::fromStdString(FormatParfocalOffset(pixels));
}

// The number of an offset cell or editor text; 0.0 for a text that is not one.
double OffsetOf(const QString& text) {
    return ParseParfocalOffset(text.toStdString()).value_or(0.0);
}

}  // namespace

CParfocalDialog::CParfocalDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

CParfocalDialog::~CParfocalDialog() = default;

bool CParfocalDialog::OnInitDialog() {
    RegisterVexaloImages();
    RegisterParfocalImages();

    AddGroupBox(QStringLiteral("Parfocal"), 7, 6, 175, 168);
    m_list = AddControl<CParfocalList>(IDC_LIST, 13, 18, 163, 111);
    m_list->CreateColumns(LoadVexaloString(270), LoadVexaloString(271),
                          LoadVexaloString(strings::kParfocalNotUsed));
    m_new = AddPushButton(IDC_NEW, QStringLiteral("New"), 12, 134, 52, 16);
    m_delete = AddPushButton(IDC_DELETE, QStringLiteral("Delete"), 68, 134, 52, 16);
    m_set = AddPushButton(IDC_SET, QStringLiteral("Set"), 124, 134, 52, 16);
    // The help button shows only its image.
    m_help = AddPushButton(IDC_HELP, QStringLiteral("?"), 156, 152, 20, 16);
    // The editors' positions here are provisional: BeginEdit moves an editor over its cell each
    // time.
    m_nameEdit = AddControl<QLineEdit>(IDC_NAME_EDIT, 42, 184, 40, 12);
    m_offsetEdit = AddControl<QLineEdit>(IDC_OFFSET_EDIT, 107, 184, 40, 12);
    m_nameEdit->hide();
    m_offsetEdit->hide();

    // Brings in records loaded before the list existed; LoadRecordTexts could only store those.
    BuildRows();

    m_new->SetImage(kImageTableNew);
    m_delete->SetImage(kImageTableDelete);
    m_set->SetImage(kImageCurvedArrow);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);
    m_help->setText(QString());

    SetToolTip(m_help, QStringLiteral("Help for the Parfocal tab"));
    SetToolTip(m_list, QStringLiteral("List of filters setup for parfocal focusing, click on any "
                                      "filter to activate it, double-click on a filter name or "
                                      "error offset to edit them"));
    SetToolTip(m_nameEdit, QStringLiteral("Enter or edit the filter name"));
    SetToolTip(m_offsetEdit, QStringLiteral("Enter or edit the parfocal error offset versus a "
                                            "clear (luminance) aperture"));
    SetToolTip(m_new, QStringLiteral("Add a new filter to the list"));
    SetToolTip(m_delete, QStringLiteral("Delete the current filter under the name selected above"));
    SetToolTip(m_set, QStringLiteral("Set the error offset for the current filter selected above "
                                     "using the current focus error"));

    connect(m_list, &CParfocalList::rowClicked, this, &CParfocalDialog::OnRowClicked);
    connect(m_list, &CParfocalList::cellDoubleClickedAt, this,
            &CParfocalDialog::OnCellDoubleClicked);
    // An editor stays over its cell only while the rows do not move.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { CommitEdit(); });
    return true;
}

// Row numbers equal record indexes, which lets ActiveIndex serve directly as the current row. An
// edit still open is dropped, not committed, because its row is about to be replaced. The editors
// are hidden first so that a scroll bar change caused by emptying the list finds nothing to
// commit.
void CParfocalDialog::BuildRows() {
    m_nameEdit->hide();
    m_offsetEdit->hide();
    m_list->setRowCount(0);
    const std::vector<ParfocalRecord>& records = m_records.Records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const QString name = i == 0 ? LoadVexaloString(strings::kParfocalNotUsed)
                                    : QString::fromStdString(records[i].name);
        m_list->AddRow(name, OffsetText(records[i].offset), false);
    }
    m_list->SetCurrentRow(m_records.ActiveIndex());
}

void CParfocalDialog::LoadRecordTexts(const std::vector<std::string>& texts) {
    m_records.Load(texts);
    if (m_list != nullptr) {
        BuildRows();
    }
}

// An offset makes the round trip through its cell text, so it is only as precise as
// FormatParfocalOffset writes it. With row 0 current, no record is marked active.
ParfocalRecords CParfocalDialog::RecordsFromRows() const {
    ParfocalRecords records;
    for (int row = 1; row < m_list->rowCount(); ++row) {
        records.Append({m_list->CellText(row, CParfocalList::kNameColumn).toStdString(),
                        OffsetOf(m_list->CellText(row, CParfocalList::kOffsetColumn)),
                        row == m_list->CurrentRow()});
    }
    return records;
}

std::vector<std::string> CParfocalDialog::RecordTexts() const {
    return m_list != nullptr ? RecordsFromRows().Texts() : m_records.Texts();
}

double CParfocalDialog::ActiveOffset() const {
    if (m_list == nullptr) {
        return m_records.ActiveOffset();
    }
    // Row 0, and a negative row when none is current, give 0.0. Text still in an open editor does
    // not count until CommitEdit has put it into the cell.
    const int row = m_list->CurrentRow();
    return row > 0 ? OffsetOf(m_list->CellText(row, CParfocalList::kOffsetColumn)) : 0.0;
}

std::string CParfocalDialog::ActiveName() const {
    if (m_list == nullptr) {
        return m_records.Records()[static_cast<std::size_t>(m_records.ActiveIndex())].name;
    }
    return m_list->CellText(m_list->CurrentRow(), CParfocalList::kNameColumn).toStdString();
}

void CParfocalDialog::DoDataExchange(bool saveAndValidate) {
    // The rows are built at initialisation and on every load; showing values changes nothing.
    if (saveAndValidate && m_list != nullptr) {
        m_records = RecordsFromRows();
    }
}

// Writes to the row that is current now, not to one remembered from BeginEdit. With both editors
// hidden it does nothing, so callers need not check whether an edit is open.
void CParfocalDialog::CommitEdit() {
    if (m_list == nullptr) {
        return;
    }
    const int row = m_list->CurrentRow();
    // isHidden() reports the editor's own state, so an edit is still found when the panel around
    // it is not showing; isVisible() would miss it.
    if (!m_nameEdit->isHidden()) {
        const QString name = m_nameEdit->text();
        // Hidden before a message box can open, so that another CommitEdit arriving meanwhile does
        // not handle the same text again.
        m_nameEdit->hide();
        if (IsStorableParfocalName(name.toStdString())) {
            m_list->SetCellText(row, CParfocalList::kNameColumn, name);
        } else {
            // The stored form separates its fields with "^": such a name would come back as a
            // different filter, so the name is refused and the old one kept.
            ShowMessageBox(this, QString::fromUtf8(kMessageBoxCaption),
                           name.isEmpty()
                               ? QStringLiteral("A filter name cannot be empty; the name was "
                                                "not changed.")
                               : QStringLiteral("A filter name cannot contain the character ^; "
                                                "the name was not changed."),
                           kBoxOk | kBoxIconExclamation);
        }
    }
    if (!m_offsetEdit->isHidden()) {
        const QString text = m_offsetEdit->text();
        m_offsetEdit->hide();
        // Parsing and formatting again gives every offset the same form; a text that is not a
        // number is stored as 0.0.
        m_list->SetCellText(row, CParfocalList::kOffsetColumn, OffsetText(OffsetOf(text)));
    }
}

void CParfocalDialog::BeginEdit(int column) {
    const int row = m_list->CurrentRow();
    if (row <= 0 || row >= m_list->rowCount()) {
        return;
    }
    QLineEdit* editor = column == CParfocalList::kNameColumn ? m_nameEdit : m_offsetEdit;
    QTableWidgetItem* cell = m_list->item(row, column);
    // Scroll before measuring, since scrolling moves the cell. The editor is shown only
    // afterwards, so the scroll bar's CommitEdit does not close it at once.
    m_list->scrollToItem(cell);
    const QString text = cell->text();
    QRect rect = m_list->visualItemRect(cell);
    // visualItemRect is relative to the list's viewport, while the editor is placed in dialog
    // coordinates.
    rect.translate(m_list->viewport()->mapTo(this, QPoint(0, 0)));
    rect.adjust(-1, -1, 1, 1);
    editor->setGeometry(rect);
    editor->setText(text);
    editor->show();
    editor->raise();
    editor->setFocus();
    editor->selectAll();
}

// Commit first: after SetCurrentRow the edited text would land in the newly clicked row.
void CParfocalDialog::OnRowClicked(int row) {
    CommitEdit();
    m_list->SetCurrentRow(row);
}

void CParfocalDialog::OnCellDoubleClicked(int row, int column) {
    CommitEdit();
    m_list->SetCurrentRow(row);
    BeginEdit(column);
}

void CParfocalDialog::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_NEW:
            OnNew();
            break;
        case IDC_DELETE:
            OnDelete();
            break;
        case IDC_SET:
            OnSet();
            break;
        case IDC_HELP:
            OnHelp();
            break;
        default:
            break;
    }
}

// BeginEdit works on the current row, so this relies on AddRow leaving the new row current. The
// placeholder name is selected in the editor, and typing replaces it.
void CParfocalDialog::OnNew() {
    CommitEdit();
    m_list->AddRow(QString::fromUtf8(kNewName), OffsetText(0.0), true);
    BeginEdit(CParfocalList::kNameColumn);
}

void CParfocalDialog::OnDelete() {
    const int row = m_list->CurrentRow();
    if (row <= 0) {
        return;
    }
    // Closes the editor while its row still exists; later, the text would go to whichever row had
    // become current.
    CommitEdit();
    m_list->removeRow(row);
    // The next filter moves up into the gap and becomes current. Deleting row 3 of rows 0 to 3
    // leaves three rows, so min(3, 2) picks row 2; deleting the only filter picks row 0.
    m_list->SetCurrentRow(std::min(row, m_list->rowCount() - 1));
}

void CParfocalDialog::OnSet() {
    double error = 0.0;
    // The parent receives the address of a local variable and must fill it before returning. A
    // result of 0 leaves the offset as it was.
    if (SendMessageToParent(UM_GET_FOCUS_ERROR, reinterpret_cast<WParam>(&error)) == 0) {
        return;
    }
    // The error is already reduced by the active offset: adding it back gives the error
    // measured without any offset, which is this filter's offset.
    const double offset = ActiveOffset() + error;
    const int row = m_list->CurrentRow();
    if (row != 0) {
        // Closes an open offset editor, whose old text would otherwise overwrite the new offset at
        // the next commit.
        CommitEdit();
        m_list->SetCellText(row, CParfocalList::kOffsetColumn, OffsetText(offset));
    }
}

void CParfocalDialog::OnHelp() {
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
