#pragma once

#include <QWidget>
#include <string>

class QComboBox;
class QGroupBox;

namespace vexalo {

class CVXMFCButton;
class ISettingsStore;

// What the Configuration tab asks of its owner, the main window. Each call stands for a message
// the panel sends (synchronously) to its parent and is complete when it returns.
class IConfigDialogOwner {
public:
    virtual ~IConfigDialogOwner() = default;
    // UM_LOAD_SETTINGS: load the active configuration ("ActiveVexalo", which the panel has just
    // written) into all members and panels; a name without stored settings loads the defaults.
    virtual void LoadSettings() = 0;
    // UM_SAVE_SETTINGS: take the controls' values into the members, then write all settings
    // under the active configuration.
    virtual void SaveSettings() = 0;
    // UM_SHOW_HELP with the help command (always 1) and the topic file name.
    virtual void ShowHelp(int command, const std::string& topic) = 0;
};

// The panel of the Config. tab (title "Configuration"): keeps the list of named configurations
// and the active name in the store, and lets the user switch between configurations, create,
// rename, save and delete them. The settings values themselves are loaded and saved by the
// owner on the panel's request.
//
// Construct it the first time the tab is shown (constructing it fills the list from the store);
// destroying it stores the list and the active name ("Vexalo00".."Vexalo31" and "ActiveVexalo"
// of "Settings"). The store and the owner must outlive the panel.
//
// Controls, by objectName: "1035" the configuration box (editable combo box, sorted on adding),
// "1038" Save, "1039" New, "1040" Delete, "1041" help ("?").
class CConfigDialog : public QWidget {
    Q_OBJECT

public:
    enum ControlId {
        IDC_CONFIGURATION = 1035,
        IDC_SAVE = 1038,
        IDC_NEW = 1039,
        IDC_DELETE = 1040,
        IDC_HELP = 1041,
    };
    static constexpr int kTemplateId = 1054;
    static constexpr const char* kHelpTopic = "configuration.html";
    static constexpr const char* kNewEntryText = "Enter New Config Name";
    static constexpr const char* kUnknownName = "_UNKNOWN_VEXALO_NAME_";

    CConfigDialog(ISettingsStore& store, IConfigDialogOwner& owner, QWidget* parent = nullptr);
    ~CConfigDialog() override;

    // The data exchange of the panel: it has no data members, so nothing changes. Returns true.
    bool UpdateData(bool saveAndValidate);
    // Timer 0, forwarded by the owner every 250 ms while the panel is shown.
    void OnTimerTick();

    // The panel's operations, also reached through its controls.
    void FillConfigurationList();
    void CommitConfigurationName();
    void ActivateSelection(int index);
    void OnSave();
    void OnNew();
    void OnDelete();
    void OnHelp();
    void StoreConfigurationList();

    QComboBox* ConfigurationBox() const { return m_box; }
    int SelectedIndex() const { return m_selected; }
    QStringList Entries() const;

private:
    int AddSorted(const QString& text);
    QString SelectedText() const;
    void SelectIndex(int index);

    ISettingsStore& m_store;
    IConfigDialogOwner& m_owner;
    QGroupBox* m_group = nullptr;
    QComboBox* m_box = nullptr;
    CVXMFCButton* m_save = nullptr;
    CVXMFCButton* m_new = nullptr;
    CVXMFCButton* m_delete = nullptr;
    CVXMFCButton* m_help = nullptr;
    QObject* m_focusWatch = nullptr;
    int m_selected = -1;
};

}  // namespace vexalo
