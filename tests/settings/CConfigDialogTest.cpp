/*
 * Drives the configuration panel against a recording store and a recording owner, and checks the
 * entries in the box, the contents of the store and the requests to the owner separately. The
 * tests that need stored configurations write them before opening, because the panel reads its
 * list while it is constructed. A typed name is only an edit in the box until an action such as
 * Save, Delete, opening the list or losing the focus takes it over. The panel writes its list back
 * when it is destroyed, so tests of the stored list close it first.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "RecordingStore.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "settings/CConfigDialog.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

using test::RecordingStore;

// Records what the panel asks of the main window, with the active name at that moment.
class RecordingOwner : public IConfigDialogOwner {
public:
    // Keeps only a reference, so the store must outlive this owner.
    explicit RecordingOwner(const ISettingsStore& store) : m_store(store) {}

    void LoadSettings() override {
        // The name is read from the store during the call, not passed in by the panel. An entry
        // such as "load Night" therefore also proves that the panel wrote the new active name
        // before asking for the load; in the other order the old name would be recorded.
        calls.push_back("load " + ReadActiveConfigurationName(m_store));
    }
    void SaveSettings() override {
        calls.push_back("save " + ReadActiveConfigurationName(m_store));
    }
    void ShowHelp(int command, const std::string& topic) override {
        calls.push_back("help " + std::to_string(command) + " " + topic);
    }

    std::vector<std::string> calls;

private:
    const ISettingsStore& m_store;
};

class ConfigDialogTest : public ::testing::Test {
protected:
    // A stored list (entries "Vexalo00".. in the given order, "" for a gap) and active name.
    void Store(const std::vector<std::string>& names, const std::string& active) {
        // A gap leaves its entry unwritten, and the names after it keep their own numbers:
        // {"Alpha", "", "Comet"} fills Vexalo00 and Vexalo02.
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (!names[n].empty()) {
                store.WriteString("Settings", ConfigurationListEntry(static_cast<int>(n)),
                                  names[n]);
            }
        }
        WriteActiveConfigurationName(store, active);
    }

    // The new panel is built before the assignment destroys an earlier one, so a second Open
    // without Close would read the store before the first panel had written its list.
    CConfigDialog& Open() {
        panel = std::make_unique<CConfigDialog>(store, owner);
        return *panel;
    }

    // Destroying the panel is what makes it store its list, so checks on StoredList() come after
    // this.
    void Close() { panel.reset(); }

    // Controls carry their decimal id as object name; the result is null when the panel has no
    // such button.
    CVXMFCButton* Button(int id) const {
        return panel->findChild<CVXMFCButton*>(QString::number(id));
    }

    // A failed ASSERT here returns from Click only, and the calling test runs on.
    void Click(int id) const {
        CVXMFCButton* button = Button(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // setText changes the text without emitting editingFinished, so the name stays an uncommitted
    // edit and the selected entry is still the old one.
    void Type(const QString& text) const { panel->ConfigurationBox()->lineEdit()->setText(text); }

    std::vector<std::string> StoredList() const { return ReadConfigurationList(store); }

    // The order of these members matters: they are destroyed in reverse, so the panel, which
    // writes to the store while it is destroyed, goes before the owner and the store it refers to.
    RecordingStore store;
    RecordingOwner owner{store};
    std::unique_ptr<CConfigDialog> panel;
};

TEST_F(ConfigDialogTest, FirstStartShowsTheDefaultConfiguration) {
    CConfigDialog& dialog = Open();
    EXPECT_EQ(dialog.Entries(), QStringList{"Default Vexalo"});
    EXPECT_EQ(dialog.SelectedIndex(), 0);
    EXPECT_EQ(dialog.ConfigurationBox()->currentText(), "Default Vexalo");
    // Showing the active configuration does not ask the owner to load it.
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_TRUE(store.log.empty());  // opening writes nothing

    Close();
    // Closing stores the list and the active name even though nothing was changed, so an empty
    // store gains its first entry here.
    EXPECT_EQ(StoredList(), std::vector<std::string>{"Default Vexalo"});
    EXPECT_EQ(ReadActiveConfigurationName(store), "Default Vexalo");
}

TEST_F(ConfigDialogTest, TheListIsSortedAndTheActiveEntrySelected) {
    Store({"Night", "Alpha", "Default Vexalo"}, "Night");
    CConfigDialog& dialog = Open();
    EXPECT_EQ(dialog.Entries(), (QStringList{"Alpha", "Default Vexalo", "Night"}));
    // "Night" is stored first but sorted to the end, so the selection has to follow the name and
    // not the stored position.
    EXPECT_EQ(dialog.SelectedIndex(), 2);
    EXPECT_EQ(dialog.ConfigurationBox()->currentText(), "Night");
}

TEST_F(ConfigDialogTest, AnActiveNameNotInTheListSelectsTheFirstEntry) {
    Store({"Night", "Alpha"}, "Lost");
    CConfigDialog& dialog = Open();
    // "Default Vexalo" joins the list although it was not stored. "Lost" is not added; it matches
    // nothing, and the selection falls back to index 0.
    EXPECT_EQ(dialog.Entries(), (QStringList{"Alpha", "Default Vexalo", "Night"}));
    EXPECT_EQ(dialog.SelectedIndex(), 0);
}

TEST_F(ConfigDialogTest, AStoredListWithGapsIsReadCompletelyAndStoredWithout) {
    // Reading must go past the three empty entries to reach "Comet" in Vexalo05. With "Default
    // Vexalo" added and the list sorted, "Night" ends up at index 3.
    Store({"Alpha", "Night", "", "", "", "Comet"}, "Night");
    CConfigDialog& dialog = Open();
    EXPECT_EQ(dialog.Entries(), (QStringList{"Alpha", "Comet", "Default Vexalo", "Night"}));
    EXPECT_EQ(dialog.SelectedIndex(), 3);
    Close();
    EXPECT_EQ(store.GetString("Settings", "Vexalo00", ""), "Alpha");
    EXPECT_EQ(store.GetString("Settings", "Vexalo01", ""), "Comet");
    EXPECT_EQ(store.GetString("Settings", "Vexalo02", ""), "Default Vexalo");
    EXPECT_EQ(store.GetString("Settings", "Vexalo03", ""), "Night");
    // The old Vexalo05 has to be removed as well, or "Comet" would be stored twice, there and in
    // Vexalo01.
    for (int n = 4; n < kMaxConfigurations; ++n) {
        EXPECT_FALSE(store.Has("Settings", ConfigurationListEntry(n))) << n;
    }
    EXPECT_EQ(ReadActiveConfigurationName(store), "Night");
}

TEST_F(ConfigDialogTest, SelectingAnEntryActivatesAndLoadsIt) {
    Store({"Alpha", "Default Vexalo", "Night"}, "Default Vexalo");
    CConfigDialog& dialog = Open();
    QComboBox* box = dialog.ConfigurationBox();
    // QComboBox emits activated only for a choice made by the user, so after setting the index
    // from code the test emits the signal itself.
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_EQ(dialog.SelectedIndex(), 2);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"load Night"});
}

TEST_F(ConfigDialogTest, TypingANameThenSaveRenamesInPlaceAndSaves) {
    Store({"Alpha", "Default Vexalo", "Night"}, "Alpha");
    // Gives "Alpha" a section in the store, so that the check after the rename has something to
    // find.
    SaveConfiguration(store, "Alpha", VexaloSettings{});
    CConfigDialog& dialog = Open();
    ASSERT_EQ(dialog.SelectedIndex(), 0);
    Type("Zulu");
    Click(CConfigDialog::IDC_SAVE);
    // The entry keeps its place; the list is not sorted again.
    EXPECT_EQ(dialog.Entries(), (QStringList{"Zulu", "Default Vexalo", "Night"}));
    EXPECT_EQ(dialog.SelectedIndex(), 0);
    EXPECT_EQ(dialog.ConfigurationBox()->currentText(), "Zulu");
    // One click does it all in order: the typed name replaces "Alpha", becomes the active name in
    // the store, and only then is the owner asked to save.
    EXPECT_EQ(owner.calls, std::vector<std::string>{"save Zulu"});
    // The old configuration stays in the store but leaves the stored list.
    EXPECT_TRUE(store.HasSection("Alpha"));
    Close();
    // The list is stored in the order of the box, unsorted; sorting takes place when a panel
    // opens.
    EXPECT_EQ(StoredList(), (std::vector<std::string>{"Zulu", "Default Vexalo", "Night"}));
    EXPECT_EQ(ReadActiveConfigurationName(store), "Zulu");
}

TEST_F(ConfigDialogTest, OpeningTheListOrLeavingTheBoxCommitsTheTypedName) {
    Store({"Alpha", "Default Vexalo"}, "Alpha");
    CConfigDialog& dialog = Open();
    // "Beta" replaces the selected entry at index 0 as soon as the list opens, without a choice
    // being made from it.
    Type("Beta");
    dialog.ConfigurationBox()->showPopup();
    dialog.ConfigurationBox()->hidePopup();
    EXPECT_EQ(dialog.Entries(), (QStringList{"Beta", "Default Vexalo"}));

    Type("Gamma");
    // The panel is not shown in this test and so cannot hold the real keyboard focus; the event is
    // sent to the box directly.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(dialog.ConfigurationBox(), &focusOut);
    EXPECT_EQ(dialog.Entries(), (QStringList{"Gamma", "Default Vexalo"}));
    EXPECT_TRUE(owner.calls.empty());  // the store and the settings are not touched
    EXPECT_EQ(ReadActiveConfigurationName(store), "Alpha");
}

TEST_F(ConfigDialogTest, NewThenSaveCreatesThePlaceholderConfiguration) {
    Store({"Default Vexalo", "Night"}, "Night");
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_NEW);
    // The placeholder is inserted at its sorted place, between "Default Vexalo" and "Night", and
    // becomes the selection.
    EXPECT_EQ(dialog.Entries(), (QStringList{"Default Vexalo", "Enter New Config Name", "Night"}));
    EXPECT_EQ(dialog.SelectedIndex(), 1);
    EXPECT_EQ(dialog.ConfigurationBox()->currentText(), "Enter New Config Name");
    // While the owner loads, the active name in the store is one that is not in the box. The
    // placeholder's own name becomes active only with Save.
    EXPECT_EQ(owner.calls, std::vector<std::string>{"load _UNKNOWN_VEXALO_NAME_"});

    Click(CConfigDialog::IDC_SAVE);
    EXPECT_EQ(owner.calls.back(), "save Enter New Config Name");
    EXPECT_EQ(ReadActiveConfigurationName(store), "Enter New Config Name");
}

TEST_F(ConfigDialogTest, NewThenTypeThenSaveSavesUnderTheTypedName) {
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_NEW);
    // The typed name takes over the placeholder's entry at index 1, so no "Enter New Config Name"
    // is left behind.
    Type("Mars");
    Click(CConfigDialog::IDC_SAVE);
    EXPECT_EQ(dialog.Entries(), (QStringList{"Default Vexalo", "Mars"}));
    EXPECT_EQ(owner.calls.back(), "save Mars");
}

TEST_F(ConfigDialogTest, NewIsIgnoredWith32Entries) {
    std::vector<std::string> names;
    // These 31 names and the added "Default Vexalo" make 32. Numbering from 100 gives each name
    // three digits, so text order and number order agree.
    for (int n = 0; n < 31; ++n) {
        names.push_back("Config " + std::to_string(100 + n));
    }
    Store(names, "Config 100");
    CConfigDialog& dialog = Open();
    ASSERT_EQ(dialog.Entries().size(), 32);  // with "Default Vexalo"
    Click(CConfigDialog::IDC_NEW);
    EXPECT_EQ(dialog.Entries().size(), 32);
    EXPECT_FALSE(dialog.Entries().contains("Enter New Config Name"));
    // At the limit the click has no side effects either: no load is requested and the active name
    // stays.
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(ReadActiveConfigurationName(store), "Config 100");
}

TEST_F(ConfigDialogTest, NewWith31EntriesMakesThe32nd) {
    std::vector<std::string> names;
    // 30 names and "Default Vexalo" make 31, one below the limit, so exactly one more entry fits.
    for (int n = 0; n < 30; ++n) {
        names.push_back("Config " + std::to_string(100 + n));
    }
    Store(names, "Config 100");
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_NEW);
    EXPECT_EQ(dialog.Entries().size(), 32);
    Close();
    // The placeholder is stored on closing even without Save, and all 32 entries can be read back.
    EXPECT_EQ(StoredList().size(), 32u);
}

TEST_F(ConfigDialogTest, DeletingTheLastEntrySelectsAndLoadsTheOneBefore) {
    Store({"Alpha", "Default Vexalo", "Night"}, "Night");
    // Without this section the later check that "Night" is gone from the store would pass even if
    // nothing had been deleted.
    SaveConfiguration(store, "Night", VexaloSettings{});
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_DELETE);
    EXPECT_EQ(dialog.Entries(), (QStringList{"Alpha", "Default Vexalo"}));
    // "Night" was at index 2 and nothing follows it, so the selection steps back to index 1.
    EXPECT_EQ(dialog.SelectedIndex(), 1);
    EXPECT_EQ(dialog.ConfigurationBox()->currentText(), "Default Vexalo");
    EXPECT_FALSE(store.HasSection("Night"));
    EXPECT_EQ(owner.calls, std::vector<std::string>{"load Default Vexalo"});
}

TEST_F(ConfigDialogTest, DeletingAnEntrySelectsTheOneThatTakesItsPlace) {
    // "Alpha" is in the list but has no section of its own in the store; deleting it must work all
    // the same. "Default Vexalo" then moves up from index 1 to index 0 and is loaded.
    Store({"Alpha", "Default Vexalo", "Night"}, "Alpha");
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_DELETE);
    EXPECT_EQ(dialog.Entries(), (QStringList{"Default Vexalo", "Night"}));
    EXPECT_EQ(dialog.SelectedIndex(), 0);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"load Default Vexalo"});
}

TEST_F(ConfigDialogTest, TheDefaultConfigurationCannotBeDeleted) {
    Store({"Default Vexalo", "Night"}, "Default Vexalo");
    SaveConfiguration(store, "Default Vexalo", VexaloSettings{});
    CConfigDialog& dialog = Open();
    Click(CConfigDialog::IDC_DELETE);
    EXPECT_EQ(dialog.Entries(), (QStringList{"Default Vexalo", "Night"}));
    EXPECT_TRUE(store.HasSection("Default Vexalo"));
    // The entry and its section stay, yet the click still asks the owner to load the
    // configuration.
    EXPECT_EQ(owner.calls, std::vector<std::string>{"load Default Vexalo"});
}

TEST_F(ConfigDialogTest, DeletingARenamedEntryDeletesTheTypedName) {
    Store({"Alpha", "Default Vexalo"}, "Alpha");
    SaveConfiguration(store, "Alpha", VexaloSettings{});
    SaveConfiguration(store, "Beta", VexaloSettings{});
    CConfigDialog& dialog = Open();
    // The selected entry was read as "Alpha", but the text in the box decides what is deleted. The
    // entry leaves the list and the section "Beta" is removed, while the section "Alpha" stays in
    // the store without a list entry.
    Type("Beta");
    Click(CConfigDialog::IDC_DELETE);
    EXPECT_EQ(dialog.Entries(), QStringList{"Default Vexalo"});
    EXPECT_FALSE(store.HasSection("Beta"));
    EXPECT_TRUE(store.HasSection("Alpha"));
}

TEST_F(ConfigDialogTest, TheHelpButtonOpensTheTopic) {
    Open();
    Click(CConfigDialog::IDC_HELP);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"help 1 configuration.html"});
}

TEST_F(ConfigDialogTest, ControlsCarryTheirTextsImagesAndTooltips) {
    CConfigDialog& dialog = Open();
    struct Expected {
        int id;
        const char* text;
        const char* tip;
    };
    const Expected buttons[] = {
        {CConfigDialog::IDC_SAVE, "Save",
         "Save the current configuration under the name selected above"},
        {CConfigDialog::IDC_NEW, "New", "Add a new configuration to the list"},
        {CConfigDialog::IDC_DELETE, "Delete",
         "Delete the current configuration under the name selected above"},
        {CConfigDialog::IDC_HELP, "", "Help for the Configure tab"},
    };
    for (const Expected& e : buttons) {
        CVXMFCButton* button = Button(e.id);
        ASSERT_NE(button, nullptr) << e.id;
        EXPECT_EQ(button->text(), e.text) << e.id;
        EXPECT_EQ(ToolTipPlainText(button), e.tip) << e.id;
        EXPECT_EQ(button->GetFlatStyle(), CVXMFCButton::FlatStyle::SemiFlat) << e.id;
        EXPECT_EQ(button->GetImageTextGap(), 0) << e.id;
    }
    const QString boxTip = "Select from the list of saved configurations to activate it";
    EXPECT_EQ(ToolTipPlainText(dialog.ConfigurationBox()), boxTip);
    EXPECT_EQ(ToolTipPlainText(dialog.ConfigurationBox()->lineEdit()), boxTip);
    // The box follows the same naming rule as the buttons, its decimal id as object name.
    EXPECT_EQ(dialog.findChild<QComboBox*>("1035"), dialog.ConfigurationBox());
}

TEST_F(ConfigDialogTest, EnterInTheBoxMovesOnAndCommitsTheName) {
    Store({"Alpha", "Default Vexalo"}, "Alpha");
    CConfigDialog& dialog = Open();
    // Widgets get the keyboard focus only in an active window, so this test has to show the panel
    // and wait for it.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.ConfigurationBox()->setFocus();
    ASSERT_TRUE(dialog.ConfigurationBox()->hasFocus());
    Type("Beta");
    // Return moves the focus out of the box, and the typed name is taken over with it, as when the
    // user leaves the box in another way.
    QTest::keyClick(dialog.ConfigurationBox()->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(dialog.ConfigurationBox()->hasFocus());
    EXPECT_EQ(dialog.Entries(), (QStringList{"Beta", "Default Vexalo"}));
    // Escape goes to whichever control received the focus. It would close a plain QDialog, but
    // this panel has to stay visible.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ConfigDialogTest, ClosingWithTheFocusInTheBoxStoresTheList) {
    Store({"Alpha", "Default Vexalo"}, "Alpha");
    CConfigDialog& dialog = Open();
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.ConfigurationBox()->setFocus();
    ASSERT_TRUE(dialog.ConfigurationBox()->hasFocus());
    Close();  // the box loses the focus while the panel is destroyed
    // Losing the focus normally takes over the text in the box. When that happens during
    // destruction, the unedited "Alpha" must still reach the store once, in its place, and remain
    // the active name.
    EXPECT_EQ(StoredList(), (std::vector<std::string>{"Alpha", "Default Vexalo"}));
    EXPECT_EQ(ReadActiveConfigurationName(store), "Alpha");
}

}  // namespace
}  // namespace vexalo
