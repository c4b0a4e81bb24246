/*
 * Runs the Configuration tab, where one editable box both selects a configuration and takes a new
 * name for it. The shared state is m_selected, the index of the entry that a typed name replaces.
 * Save, New and Delete first commit the typed name, then change the list if needed, write the
 * active name to the store and finally call the owner. That order matters because the owner finds
 * the configuration to load or save through the stored active name. The list itself goes to the
 * store when the panel is destroyed.
 */
#include "settings/CConfigDialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/PanelKeyFilter.h"
#include "controls/ToolTips.h"
#include "settings/Configurations.h"

namespace vexalo {

namespace {

// The configuration box: an editable combo box that tells before its list opens.
class CConfigurationBox : public QComboBox {
public:
    // The callback runs before the base class builds the list, so a name typed just before opening
    // already shows in it. An empty callback is skipped, which lets the panel's destructor switch
    // it off by assigning null.
    explicit CConfigurationBox(QWidget* parent) : QComboBox(parent) {}

    std::function<void()> onDropDown;

    void showPopup() override {
        if (onDropDown) {
            onDropDown();
        }
        QComboBox::showPopup();
    }
};

// The focus-loss watch on the configuration box.
class CFocusOutWatch : public QObject {
public:
    // Reports a lost focus through a callback and lets the event go on to the watched widget. A
    // loss caused by a popup does not count: the user is still at the box then, and opening its
    // list commits the name through onDropDown.
    CFocusOutWatch(QObject* parent, std::function<void()> onFocusOut)
        : QObject(parent), m_onFocusOut(std::move(onFocusOut)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) {
            m_onFocusOut();
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> m_onFocusOut;
};

// The parent owns the returned button. The control number becomes the object name, so a button can
// be looked up by that number as text.
CVXMFCButton* MakeButton(QWidget* parent, int id, const QString& text, int imageId,
                         const QString& tip) {
    auto* button = new CVXMFCButton(text, CVXMFCButton::Style::PushButton, parent);
    button->setObjectName(QString::number(id));
    button->SetFlatStyle(CVXMFCButton::FlatStyle::SemiFlat);
    button->SetDrawFocus(false);
    button->SetImage(imageId);
    button->SetImageTextGap(0);
    SetToolTip(button, tip);
    return button;
}

}  // namespace

CConfigDialog::CConfigDialog(ISettingsStore& store, IConfigDialogOwner& owner, QWidget* parent)
    : QWidget(parent), m_store(store), m_owner(owner) {
    m_group = new QGroupBox(QStringLiteral("Configuration"), this);
    auto* box = new CConfigurationBox(m_group);
    m_box = box;
    m_box->setObjectName(QString::number(IDC_CONFIGURATION));
    // This must come before setCompleter and lineEdit(): a combo box has an edit field only once
    // it is editable.
    m_box->setEditable(true);
    // The typed text is a new name for the selected entry, committed by this panel: the box
    // neither adds it nor completes it.
    m_box->setInsertPolicy(QComboBox::NoInsert);
    m_box->setCompleter(nullptr);
    m_box->setMaxVisibleItems(kMaxConfigurations);

    m_save =
        MakeButton(m_group, IDC_SAVE, QStringLiteral("Save"), ImageId::kSave,
                   QStringLiteral("Save the current configuration under the name selected above"));
    m_new = MakeButton(m_group, IDC_NEW, QStringLiteral("New"), ImageId::kNew,
                       QStringLiteral("Add a new configuration to the list"));
    m_delete = MakeButton(
        m_group, IDC_DELETE, QStringLiteral("Delete"), ImageId::kDelete,
        QStringLiteral("Delete the current configuration under the name selected above"));
    m_help = MakeButton(m_group, IDC_HELP, QString(), ImageId::kHelp,
                        QStringLiteral("Help for the Configure tab"));

    const QString boxTip =
        QStringLiteral("Select from the list of saved configurations to activate it");
    SetToolTip(m_box, boxTip);
    // The edit field is a widget of its own lying on the box, so it is given the tip as well.
    SetToolTip(m_box->lineEdit(), boxTip);

    // The help button is square around its image, as wide as it is high.
    m_help->setFixedWidth(m_help->sizeHint().height());

    auto* grid = new QGridLayout(m_group);
    grid->addWidget(m_box, 0, 0, 1, 3);
    grid->addWidget(m_save, 1, 0);
    grid->addWidget(m_new, 1, 1);
    grid->addWidget(m_delete, 1, 2);
    grid->addWidget(m_help, 2, 2, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addStretch(1);

    box->onDropDown = [this] { CommitConfigurationName(); };
    m_focusWatch = new CFocusOutWatch(this, [this] { CommitConfigurationName(); });
    m_box->installEventFilter(m_focusWatch);
    // QComboBox emits activated for a choice by the user only, not for setCurrentIndex.
    // SelectIndex can therefore move the selection, here in the constructor and later, without
    // making the owner load settings.
    connect(m_box, &QComboBox::activated, this, &CConfigDialog::ActivateSelection);
    connect(m_save, &QAbstractButton::clicked, this, &CConfigDialog::OnSave);
    connect(m_new, &QAbstractButton::clicked, this, &CConfigDialog::OnNew);
    connect(m_delete, &QAbstractButton::clicked, this, &CConfigDialog::OnDelete);
    connect(m_help, &QAbstractButton::clicked, this, &CConfigDialog::OnHelp);

    CPanelKeyFilter::Install(this);
    FillConfigurationList();
}

// The list is stored first, while the box and its entries still exist. The cast below holds
// because the constructor puts nothing but a CConfigurationBox into m_box.
CConfigDialog::~CConfigDialog() {
    StoreConfigurationList();
    // The box may still lose the focus while the children are destroyed: by then this panel is
    // gone, so nothing may commit any more.
    m_box->removeEventFilter(m_focusWatch);
    static_cast<CConfigurationBox*>(m_box)->onDropDown = nullptr;
}

bool CConfigDialog::UpdateData(bool /*saveAndValidate*/) {
    return true;
}

void CConfigDialog::OnTimerTick() {
    UpdateData(true);
}

QStringList CConfigDialog::Entries() const {
    QStringList entries;
    for (int i = 0; i < m_box->count(); ++i) {
        entries << m_box->itemText(i);
    }
    return entries;
}

// Walks from the top and inserts before the first entry that sorts after the text: with "alpha",
// "Beta" and "gamma" in the box, "BETA" gets index 2. Returns that index so that the caller can
// select the entry. Names differing only in case are separate entries.
int CConfigDialog::AddSorted(const QString& text) {
    // The list keeps its entries in case-insensitive order; a new entry goes after its equals.
    int index = 0;
    while (index < m_box->count() &&
           QString::compare(m_box->itemText(index), text, Qt::CaseInsensitive) <= 0) {
        ++index;
    }
    m_box->insertItem(index, text);
    return index;
}

// With no selection (-1) the box returns an empty text.
QString CConfigDialog::SelectedText() const {
    return m_box->itemText(m_selected);
}

// An index outside the list clears the selection. Does not touch m_selected, which callers set
// themselves.
void CConfigDialog::SelectIndex(int index) {
    m_box->setCurrentIndex(index >= 0 && index < m_box->count() ? index : -1);
}

// Rebuilds the box from the store and selects the active configuration. Since every name goes
// through AddSorted, a renamed entry that had kept its old place moves to its sorted one here.
void CConfigDialog::FillConfigurationList() {
    const QString active = QString::fromStdString(ReadActiveConfigurationName(m_store));
    const QString defaultName = QString::fromLatin1(kDefaultConfigurationName);
    m_box->clear();
    bool hasDefault = false;
    for (const std::string& name : ReadConfigurationList(m_store)) {
        const QString entry = QString::fromStdString(name);
        AddSorted(entry);
        hasDefault = hasDefault || entry == defaultName;
    }
    // The default configuration is always offered, even with an empty store, so the box has at
    // least one entry and the fallback to index 0 below is valid.
    if (!hasDefault) {
        AddSorted(defaultName);
    }
    // Case must match, because the sorted list may hold names that differ in nothing else.
    int index = m_box->findText(active, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        index = 0;
    }
    m_selected = index;
    SelectIndex(m_selected);
}

// Runs when the box loses the focus, before its list opens and at the start of Save, New and
// Delete. It changes the box only; the store learns of the name later. The text is copied first
// because the changes to the list can alter the edit field. With entry 2 selected, the new text
// goes in at 3, and removing 2 moves it down to 2, so m_selected stays right.
void CConfigDialog::CommitConfigurationName() {
    const QString typed =
        m_box->lineEdit() != nullptr ? m_box->lineEdit()->text() : m_box->currentText();
    // The selected entry takes the typed text and keeps its place; the list is not sorted again.
    m_box->insertItem(m_selected + 1, typed);
    if (m_selected >= 0) {
        m_box->removeItem(m_selected);
    }
    SelectIndex(m_selected);
}

void CConfigDialog::ActivateSelection(int index) {
    m_selected = index;
    WriteActiveConfigurationName(m_store, SelectedText().toStdString());
    m_owner.LoadSettings();
}

// The commit comes first so that the settings are saved under the name now in the edit field.
void CConfigDialog::OnSave() {
    CommitConfigurationName();
    WriteActiveConfigurationName(m_store, SelectedText().toStdString());
    m_owner.SaveSettings();
}

void CConfigDialog::OnNew() {
    CommitConfigurationName();
    // The store has kMaxConfigurations slots for names, so a full list takes no further entry. The
    // typed name has been committed by then all the same.
    if (m_box->count() >= kMaxConfigurations) {
        return;
    }
    m_selected = AddSorted(QString::fromLatin1(kNewEntryText));
    SelectIndex(m_selected);
    // The active name is one without stored settings, so the owner loads the defaults for the new
    // entry. The placeholder text stays in the box until the user types over it, and Save then
    // writes the real name.
    WriteActiveConfigurationName(m_store, kUnknownName);
    m_owner.LoadSettings();
}

// The default configuration stays in the list; for it, only the reload at the end takes place.
void CConfigDialog::OnDelete() {
    CommitConfigurationName();
    const QString name = SelectedText();
    if (name != QString::fromLatin1(kDefaultConfigurationName) && m_selected >= 0) {
        m_box->removeItem(m_selected);
        m_store.DeleteSection(name.toStdString());
        // The entry after the deleted one moves into its index and becomes selected. After the
        // last entry there is none, so the selection goes up by one: removing index 3 of four
        // entries selects 2.
        if (m_selected >= m_box->count()) {
            --m_selected;
        }
        SelectIndex(m_selected);
    }
    WriteActiveConfigurationName(m_store, SelectedText().toStdString());
    m_owner.LoadSettings();
}

void CConfigDialog::OnHelp() {
    m_owner.ShowHelp(1, kHelpTopic);
}

// Keeps the entries in box order, as UTF-8. The active name written here also replaces the
// placeholder name that OnNew leaves in the store.
void CConfigDialog::StoreConfigurationList() {
    WriteActiveConfigurationName(m_store, SelectedText().toStdString());
    std::vector<std::string> names;
    for (const QString& entry : Entries()) {
        names.push_back(entry.toStdString());
    }
    WriteConfigurationList(m_store, names);
}

}  // namespace vexalo
