/*
 * Checks how the settings store copes with a file that holds content it cannot read. The main
 * parameterised test writes a sound file through the store, inserts damage into one section,
 * replays a program start and exit, and then compares file bytes, backup and reloaded settings.
 * Further tests cover a backup name already in use, the store in the user folder, and texts full
 * of INI special characters that must not count as damage. The last suite calls CheckSettingsFile
 * directly on short contents. Stores that write live in inner scopes, so they are gone before the
 * test reads the file or opens it again.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "../support/TestCaseName.h"
#include "settings/CSettingsStore.h"
#include "settings/Configurations.h"
#include "settings/SettingsFileCheck.h"

namespace vexalo {
namespace {

// A file that cannot be opened gives the same empty result as an empty file, so callers that need
// content must check for it.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// ASSERT macros need a function returning void, and a failure leaves only this helper: the calling
// test is marked failed but runs on. The QFile closes at the end of the scope, so the bytes are in
// the file when this returns.
void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// One configuration of a user who set everything: folder, focuser, rate, filters.
VexaloSettings UserSettings(int variant) {
    // Mask, radius, folder and rate depend on the variant, so a configuration loaded from the
    // wrong section shows up. Variant 2, for example, has mask 0, radius 42, a folder ending in
    // "captures 2" and rate 14.3.
    VexaloSettings s;
    s.MaskType = variant % 2;
    s.AnnulusRadius = 40 + variant;
    s.StackCount = 3;
    s.ImageFolder = "/home/astro/captures " + std::to_string(variant);
    // Another mode in variant 0 would make the exit save change the file, and the sound case,
    // which expects identical bytes afterwards, would fail.
    s.CaptureMode = variant == 0 ? 2 : 1;  // as the exit save leaves the default one
    s.WaitTime = 1.5;
    s.FocusRate = 12.3 + variant;
    s.FocusTolerance = 0.4;
    s.ParfocalTexts = {"Red,1.5", "Green,-0.5"};
    s.Focuser = "indi://localhost:7624/Focuser Simulator";
    return s;
}

// The lines of one section as they stand in the file, from its header to the next one.
QByteArray SectionOf(const QByteArray& file, const QByteArray& escapedName) {
    // The name must be in its stored form, with a space as %20, because the search runs on raw
    // file bytes.
    const QByteArray header = "[" + escapedName + "]\n";
    const qsizetype start = file.indexOf(header);
    if (start < 0) {
        return {};
    }
    // The search starts behind the header so that it finds the next section's bracket. The last
    // section has none after it and runs to the end of the file.
    qsizetype end = file.indexOf("\n[", start + header.size());
    end = end < 0 ? file.size() : end;
    // Trimming drops the blank line between sections, so a section gives the same bytes whether or
    // not another one follows it.
    return file.mid(start, end - start).trimmed();
}

// 4 KB of bytes that no text editor wrote, quotes, brackets and line ends among them.
QByteArray Binary() {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(21);
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    // Both replacements put in as many bytes as they take out, 4 and 3, so the length stays 4096.
    // They make sure that a false section header and a quote next to a line end occur, whatever
    // the generator yields.
    bytes.replace(100, 4, "\n[\"a");
    bytes.replace(2000, 3, "\"\n=");
    return bytes;
}

enum class Damage { kNone, kJunkLines, kBinary, kBinaryAtEnd };

struct DamageCase {
    // Serves as printed value and as source of the test name, so it must differ between the cases
    // of a suite.
    const char* what;
    Damage damage;
    const char* damagedName;  // as in the file
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.what;
}

// Inserts the damage after the first line of the named section.
QByteArray Damaged(const QByteArray& file, Damage damage, const QByteArray& section) {
    if (damage == Damage::kNone) {
        return file;
    }
    const QByteArray header = "[" + section + "]\n";
    qsizetype at = file.indexOf(header);
    // The header already includes its line end, so this finds the end of the first entry. With
    // "[Night]" at offset 0 the search starts at 8, and the damage lands between the first and
    // second entries, leaving readable entries on both sides. The section must exist in the file.
    at = file.indexOf('\n', at + header.size()) + 1;
    QByteArray junk;
    switch (damage) {
        case Damage::kJunkLines:
            // Mixes lines without an equals sign, a lone bracket and an equals sign without a key.
            junk = "a line a merge left behind\n[\n<<<<<<< ours\nFocuser\n=\n";
            break;
        case Damage::kBinary:
            junk = Binary() + "\n";
            break;
        case Damage::kBinaryAtEnd:
            // Goes to the same place as the other kinds. The leading quote is the difference:
            // quoted text may run across line ends, so a reader could swallow the lines that
            // follow.
            junk = "\"" + Binary() + "\n";
            break;
        case Damage::kNone:
            break;
    }
    QByteArray result = file;
    result.insert(at, junk);
    return result;
}

class DamagedSettingsFileTest : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unusable folder.
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("Vexalo.conf"));
    }

    // The file a user has after some nights: three configurations and the list.
    QByteArray WriteGoodFile() {
        {
            CSettingsStore store(m_path.toStdString());
            SaveConfiguration(store, kDefaultConfigurationName, UserSettings(0));
            SaveConfiguration(store, "Night", UserSettings(1));
            SaveConfiguration(store, "Club site", UserSettings(2));
            WriteConfigurationList(store, {"Club site", kDefaultConfigurationName, "Night"});
            // The configuration to be damaged is also made the active one, so the later start has
            // to load from the damaged section. Comparing with a std::string compares the text,
            // where two char pointers would compare addresses.
            WriteActiveConfigurationName(store, GetParam().damagedName == std::string("Night")
                                                    ? "Night"
                                                    : kDefaultConfigurationName);
            store.Sync();
        }
        return ReadFile(m_path);
    }

    // Each test gets its own folder, which is deleted together with the fixture.
    QTemporaryDir m_folder;
    QString m_path;
};

TEST_P(DamagedSettingsFileTest, ReadableConfigurationsSurviveAndTheOriginalIsKept) {
    const DamageCase& c = GetParam();
    const QByteArray good = WriteGoodFile();
    ASSERT_FALSE(good.isEmpty());
    const QByteArray damagedName = c.damagedName;
    const QByteArray original = Damaged(good, c.damage, damagedName);
    WriteFile(m_path, original);

    // Section names as stored. "Settings" is no configuration but must survive unchanged like the
    // others.
    const QList<QByteArray> all = {"Default%20Vexalo", "Night", "Club%20site", "Settings"};
    {
        // A start: load the active configuration, show it, exit with the exit save.
        CSettingsStore store(m_path.toStdString());
        // The store has to know about damage as soon as it is constructed, before anything is
        // loaded.
        EXPECT_EQ(store.FoundUnreadableContent(), c.damage != Damage::kNone);
        const std::string notice = store.TakeNotice();
        EXPECT_TRUE(store.TakeNotice().empty()) << "the notice is given once";
        std::string loaded;
        const VexaloSettings settings = LoadActiveConfiguration(store, &loaded);
        // Until the first write, the file is as it was.
        EXPECT_EQ(ReadFile(m_path), original);
        if (c.damage == Damage::kNone) {
            EXPECT_TRUE(notice.empty());
            EXPECT_EQ(settings, UserSettings(damagedName == "Night" ? 1 : 0));
        } else {
            EXPECT_NE(notice.find(m_path.toStdString() + ".bak"), std::string::npos) << notice;
            // The notice must show the readable name, with a space, and not the %20 form used in
            // the file.
            const std::string shownName =
                damagedName == "Night" ? std::string("Night") : kDefaultConfigurationName;
            EXPECT_NE(notice.find("\"" + shownName + "\""), std::string::npos) << notice;
        }
        // With Night damaged and active, the default section is still compared byte for byte
        // below, so the exit save must not put Night's values there.
        SaveActiveConfiguration(store, settings);
        SaveDefaultConfigurationAtExit(store, settings);
        store.Sync();
    }

    const QByteArray after = ReadFile(m_path);
    const QString backup = m_path + QStringLiteral(".bak");
    if (c.damage == Damage::kNone) {
        EXPECT_FALSE(QFile::exists(backup));
        EXPECT_EQ(after, good) << "a sound file keeps its stored form";
        return;
    }
    EXPECT_EQ(ReadFile(backup), original) << "the copy holds the file as it was";
    for (const QByteArray& name : all) {
        // The damaged section is left out because its bytes cannot match the sound file any more.
        if (name == damagedName) {
            continue;
        }
        const QByteArray section = SectionOf(good, name);
        ASSERT_FALSE(section.isEmpty()) << name.constData();
        // The added line end closes the match: without it, a section ending in "=1" would also be
        // found where the file now says "=12".
        EXPECT_TRUE(after.contains(section + "\n"))
            << name.constData() << " is not byte for byte as before:\n"
            << after.constData();
    }
    // The readable configurations load as they were saved.
    CSettingsStore again(m_path.toStdString());
    // The first write must have left a file that passes the check, so a second start reports
    // nothing.
    EXPECT_FALSE(again.FoundUnreadableContent());
    EXPECT_TRUE(again.TakeNotice().empty());
    if (damagedName != "Night") {
        EXPECT_EQ(LoadConfiguration(again, "Night"), UserSettings(1));
    }
    if (damagedName != "Default%20Vexalo") {
        VexaloSettings atExit = UserSettings(0);
        // One field is enough here, since the byte comparison above already covers the whole
        // default section.
        EXPECT_EQ(LoadConfiguration(again, kDefaultConfigurationName).ImageFolder,
                  atExit.ImageFolder);
    }
    // Needs no condition because no case damages this configuration.
    EXPECT_EQ(LoadConfiguration(again, "Club site"), UserSettings(2));
    EXPECT_EQ(ReadConfigurationList(again),
              (std::vector<std::string>{"Club site", kDefaultConfigurationName, "Night"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsFileTest,
    ::testing::Values(DamageCase{"sound", Damage::kNone, "Default%20Vexalo"},
                      DamageCase{"junk lines in the default", Damage::kJunkLines,
                                 "Default%20Vexalo"},
                      DamageCase{"binary in the default", Damage::kBinary, "Default%20Vexalo"},
                      DamageCase{"junk lines in a named one", Damage::kJunkLines, "Night"},
                      DamageCase{"binary in a named one", Damage::kBinary, "Night"},
                      DamageCase{"a quote opening binary", Damage::kBinaryAtEnd, "Night"}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the label
        // with its spaces passes through CaseName.
        std::ostringstream text;
        text << param.param.what;
        return vexalo::testing::CaseName(text.str());
    });

TEST(DamagedSettingsFileTest, AnEarlierCopyIsNeverOverwritten) {
    // Plain TEST cases do not derive from the fixture of the same name, so each makes its own
    // folder.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Vexalo.conf"));
    WriteFile(path, "[Night]\nAnnulusRadius=40\n[\n");
    WriteFile(path + ".bak", "an older copy\n");
    {
        CSettingsStore store(path.toStdString());
        // The free name is settled before the first write: ".bak" is taken, so ".bak.1" comes
        // next.
        EXPECT_EQ(store.BackupLocation(), (path + ".bak.1").toStdString());
        store.WriteInt("Other", "AnnulusRadius", 20);
    }
    EXPECT_EQ(ReadFile(path + ".bak"), "an older copy\n");
    EXPECT_EQ(ReadFile(path + ".bak.1"), "[Night]\nAnnulusRadius=40\n[\n");
}

TEST(DamagedSettingsFileTest, TheStoreInTheUserFolderIsCheckedToo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Must come before the store is constructed, since setPath does not affect existing QSettings
    // objects. Both formats are redirected to keep the test away from the real user settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Nurvant/Vexalo.conf"));
    // QFile does not create missing folders, so WriteFile would fail without this.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray original =
        "[Default%20Vexalo]\nAnnulusRadius=40\nImageFolder=/n\n[\n"
        "\n[Settings]\nActiveVexalo=Default Vexalo\n";
    WriteFile(path, original);
    {
        CSettingsStore store;
        EXPECT_TRUE(store.FoundUnreadableContent());
        EXPECT_EQ(store.Location(), path.toStdString());
        SaveDefaultConfigurationAtExit(store, LoadActiveConfiguration(store));
    }
    EXPECT_EQ(ReadFile(path + ".bak"), original);
    // The section behind the damage must come through as it was. The space is escaped in section
    // names but not in values.
    EXPECT_TRUE(ReadFile(path).contains("[Settings]\nActiveVexalo=Default Vexalo\n"));
}

TEST(DamagedSettingsFileTest, OddNamesAndTextsTheStoreWroteAreNoDamage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Vexalo.conf"));
    // Characters with a meaning in INI files or in QSettings keys, such as brackets, comment
    // signs, the equals sign and the slash that separates groups, besides UTF-8, a tab and outer
    // spaces.
    const std::vector<std::string> names = {"[Night]",   "a;b",         "x=y",      "\"quoted\"",
                                            "#1",        "back\\slash", "slash/ed", "\xc3\xa9toile",
                                            "tab\there", " spaced ",    "100%",     ""};
    VexaloSettings s = UserSettings(3);
    s.ImageFolder = "/home/a \"b\";c #d [e] =f\\g\nh\x01";
    s.Focuser = "alpaca://127.0.0.1:11111/focuser/0";
    // A single backslash at the end would join the next line if it were stored unescaped.
    s.SingleImage = "/data/ends in a backslash\\";
    s.CompositeImage = "two\\\\";
    s.ParfocalTexts = {"[Red],1.5", "\"G\";#,-0.5", "caf\xc3\xa9,0.1"};
    {
        CSettingsStore store(path.toStdString());
        for (const std::string& name : names) {
            SaveConfiguration(store, name, s);
        }
        WriteConfigurationList(store, names);
    }
    const QByteArray written = ReadFile(path);
    CSettingsStore store(path.toStdString());
    EXPECT_FALSE(store.FoundUnreadableContent()) << written.constData();
    for (const std::string& name : names) {
        EXPECT_EQ(LoadConfiguration(store, name), s) << name;
    }
}

TEST(DamagedSettingsFileTest, NoTextTheStoreWritesIsTakenForDamage) {
    // Texts made of the characters INI files treat specially, in a fixed random order.
    const std::vector<std::string> pieces = {
        "\\", "\"", ";",    "#",    ",",        "=", "[", "]", "%",    " ",    "\t",
        "\n", "\r", "\x01", "\x7f", "\xc3\xa9", "a", "/", "@", "\\\\", "\"\"", "@Variant("};
    std::mt19937 random(7);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int round = 0; round < 60; ++round) {
        const QString path = folder.filePath(QStringLiteral("Vexalo%1.conf").arg(round));
        std::vector<std::string> texts;
        for (int i = 0; i < 8; ++i) {
            std::string text;
            // Gives 0 to 11 pieces, so empty texts occur as well.
            const int length = static_cast<int>(random() % 12);
            for (int j = 0; j < length; ++j) {
                text += pieces[random() % pieces.size()];
            }
            texts.push_back(text);
        }
        {
            CSettingsStore store(path.toStdString());
            for (std::size_t i = 0; i < texts.size(); ++i) {
                store.WriteString("Night", "Text" + std::to_string(i), texts[i]);
                // The same text also serves as section name, which puts the escaping of names
                // under test along with that of values.
                store.WriteString(texts[i], "Entry", texts[i]);
            }
        }
        // Every text reads as QSettings alone reads it (which is not always as written).
        const QSettings raw(path, QSettings::IniFormat);
        CSettingsStore store(path.toStdString());
        EXPECT_FALSE(store.FoundUnreadableContent()) << ReadFile(path).constData();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string entry = "Text" + std::to_string(i);
            // The fallback "?" exposes a lost entry: the store would return "?", while QSettings
            // gives an empty text for a missing key.
            EXPECT_EQ(store.GetString("Night", entry, "?"),
                      raw.value(QString::fromStdString("Night/" + entry)).toString().toStdString());
        }
    }
}

// --- The check alone ----------------------------------------------------------------------------

struct CheckCase {
    const char* what;
    // Taken as a C string, so a content ends at its first zero byte.
    const char* content;
    bool damaged;
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.what;
}

class SettingsFileCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SettingsFileCheckTest, FindsWhatCannotBeRead) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const CheckCase& c = GetParam();
    // Compares only the verdict; the scratch folder is new for each case.
    EXPECT_EQ(CheckSettingsFile(QByteArray(c.content), scratch.path()).damaged, c.damaged);
}

// Comments, CRLF line ends, spaces around the equals sign and a missing final line end are
// accepted. The open quote and the trailing backslash count as damage although each line looks
// harmless: both can pull the "[B]" header into the value of k. A repeated key counts too, since
// only one of the values 1 and 2 can be kept.
INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsFileCheckTest,
    ::testing::Values(CheckCase{"empty", "", false},
                      CheckCase{"as written", "[A]\nk=1\nt=\"a, b\"\n\n[B]\nk=2\n", false},
                      CheckCase{"edited by hand", "; mine\n[A]\r\nk = 1\r\n\r\n[B]\nk=2", false},
                      CheckCase{"a lone bracket", "[A]\nk=1\n[\nj=2\n", true},
                      CheckCase{"a line without a value", "[A]\nk=1\njunk\n", true},
                      CheckCase{"a header never closed", "[A]\nk=1\n[B\nj=2\n", true},
                      CheckCase{"an open quote", "[A]\nk=\"1\n[B]\nj=2\n", true},
                      CheckCase{"a continued line", "[A]\nk=1\\\n[B]\nj=2\n", true},
                      CheckCase{"a control character", "[A]\nk=1\x01\n", true},
                      CheckCase{"not UTF-8", "[A]\nk=\xff\xfe\n", true},
                      CheckCase{"a key twice", "[A]\nk=1\nk=2\n", true}),
    [](const ::testing::TestParamInfo<CheckCase>& param) {
        std::ostringstream text;
        text << param.param.what;
        return vexalo::testing::CaseName(text.str());
    });

}  // namespace
}  // namespace vexalo
