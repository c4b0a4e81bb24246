#pragma once

#include <string>
#include <vector>

#include "parfocal/ParfocalRecords.h"
#include "platform/CPanelDialog.h"

class QLineEdit;

namespace vexalo {

class CParfocalList;
class CVXMFCButton;

// The panel of the Parfocal tab (title "Parfocal"): the filters with their focus offsets, one
// of them active. The records are loaded with the settings; once the panel's window exists, its
// list rows are what the active offset and the stored texts are read from.
//
// Controls, by objectName: "1086" the list, "1039" New, "1040" Delete, "1090" Set, "1085" help
// ("?"), "1087" the name editor and "1088" the offset editor (hidden unless a cell is edited).
class CParfocalDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_NEW = 1039,
        IDC_DELETE = 1040,
        IDC_HELP = 1085,
        IDC_LIST = 1086,
        IDC_NAME_EDIT = 1087,
        IDC_OFFSET_EDIT = 1088,
        IDC_SET = 1090,
    };
    static constexpr int kTemplateId = 1056;
    static constexpr const char* kHelpTopic = "parfocal.html";
    static constexpr const char* kNewName = "Enter new name";

    explicit CParfocalDialog(QWidget* parent = nullptr);
    ~CParfocalDialog() override;

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

    // The stored texts of the records 1, 2, ... as loaded with the settings. The records are
    // replaced; when the list exists its rows are built again from them.
    void LoadRecordTexts(const std::vector<std::string>& texts);
    // The stored texts of the records 1, 2, ..., from the list rows once the list exists.
    std::vector<std::string> RecordTexts() const;
    // The active filter's offset in pixels, subtracted from every measured focus error.
    double ActiveOffset() const;
    // The active filter's name ("Parfocal not used" for none).
    std::string ActiveName() const;

    const ParfocalRecords& Records() const { return m_records; }

    // Editing of the current row's name (column 1) or offset (column 2) in place, and its end.
    void BeginEdit(int column);
    void CommitEdit();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    void BuildRows();
    void OnRowClicked(int row);
    void OnCellDoubleClicked(int row, int column);
    void OnNew();
    void OnDelete();
    void OnSet();
    void OnHelp();
    // The records as the rows hold them.
    ParfocalRecords RecordsFromRows() const;

    ParfocalRecords m_records;
    CParfocalList* m_list = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_offsetEdit = nullptr;
    CVXMFCButton* m_new = nullptr;
    CVXMFCButton* m_delete = nullptr;
    CVXMFCButton* m_set = nullptr;
    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
