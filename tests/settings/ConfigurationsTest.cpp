/*
 * Checks how program settings are turned into stored entries and back, including the limits
 * applied on load, the order of writes on save, and the handling of missing configurations. The
 * fixture tests run the Qt-backed store on files in a temporary folder, while the rule tests use a
 * recording store whose log also shows the order of writes and deletes. A configuration is a
 * section named after it, and its AnnulusRadius entry marks it as present, so tests that load a
 * hand-written section store that entry first. The active name and the list of names are kept
 * apart from the configurations, in the Settings section.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <ostream>

#include "../support/TestCaseName.h"
#include "RecordingStore.h"
#include "settings/CSettingsStore.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

using test::RecordingStore;

constexpr double kExact = 1e-12;  // tolerance of values that come back from a decimal form

// The real store, moved into a fresh temporary folder for each test.
class SettingsStoreTest : public ::testing::Test {
protected:
    // QSettings::setPath is process-wide and affects only QSettings objects created afterwards, so
    // the paths must be set before a test creates a store or calls Raw. Each test's SetUp replaces
    // the path left by the previous one.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.path());
    }

    // The store's file read with QSettings directly, without our escaping.
    QSettings Raw() const {
        // Returning the temporary directly matters: QSettings cannot be copied or moved, so a
        // named local variable could not be returned here.
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Nurvant", "Vexalo");
    }

    // gtest builds a new fixture object for each test, so each gets its own folder, which is
    // removed with its contents when the fixture is destroyed.
    QTemporaryDir m_folder;
};

// The values lie inside the load ranges and fit the stored precision, so a round trip must return
// them unchanged. For example, MaskRotation -4 is allowed only because MaskType is 1, whose range
// is -5 to 65, and Resample 1.37 is a whole number of hundredths. A value outside its range would
// come back clamped and fail the comparison.
VexaloSettings EveryValueChanged() {
    VexaloSettings s;
    s.MaskType = 1;
    s.FilterIndex = 3;
    s.AutoDetectMask = 0;
    s.MaskRotation = -4;
    s.AnnulusRadius = 100;
    s.AnnulusWidth = 20;
    s.StackCount = 7;
    s.Resample = 1.37;
    s.FocusInDown = 0;
    s.VoiceFeedback = 0;
    s.ImageFolder = "/home/astro/captures, night 1";
    s.CaptureMode = 1;
    s.DeleteImages = 0;
    s.CompositeImage = "M42_*.fits";
    s.SingleImage = "/home/astro/Vega 2.fit";
    s.WaitTime = 1.75;
    s.WhiteLimit = 80;
    s.BlackLimit = 30;
    s.AutoContrast = 0;
    s.Negative = 0;
    s.Zoom = -3;
    s.FocusRate = -123.4;
    s.FocusTolerance = 0.3;
    s.FocusStep = 2.5;
    s.ParfocalTexts = {"Red,1.5", "Green,-0.4", "Blue,0.0"};
    s.StepsAtStartup = 0;
    s.Focuser = "indi://localhost:7624/Focuser Simulator";
    s.FittedEstimate = 1;
    return s;
}

// Uses EXPECT rather than ASSERT so that one run reports each differing field. Values stored as
// scaled integers are compared with a tolerance, the rest exactly. A new setting is covered by the
// round trip only once it is added both here and in EveryValueChanged.
void ExpectSameSettings(const VexaloSettings& a, const VexaloSettings& b) {
    EXPECT_EQ(a.MaskType, b.MaskType);
    EXPECT_EQ(a.FilterIndex, b.FilterIndex);
    EXPECT_EQ(a.AutoDetectMask, b.AutoDetectMask);
    EXPECT_EQ(a.MaskRotation, b.MaskRotation);
    EXPECT_EQ(a.AnnulusRadius, b.AnnulusRadius);
    EXPECT_EQ(a.AnnulusWidth, b.AnnulusWidth);
    EXPECT_EQ(a.StackCount, b.StackCount);
    EXPECT_NEAR(a.Resample, b.Resample, kExact);
    EXPECT_EQ(a.FocusInDown, b.FocusInDown);
    EXPECT_EQ(a.VoiceFeedback, b.VoiceFeedback);
    EXPECT_EQ(a.ImageFolder, b.ImageFolder);
    EXPECT_EQ(a.CaptureMode, b.CaptureMode);
    EXPECT_EQ(a.DeleteImages, b.DeleteImages);
    EXPECT_EQ(a.CompositeImage, b.CompositeImage);
    EXPECT_EQ(a.SingleImage, b.SingleImage);
    EXPECT_NEAR(a.WaitTime, b.WaitTime, kExact);
    EXPECT_EQ(a.WhiteLimit, b.WhiteLimit);
    EXPECT_EQ(a.BlackLimit, b.BlackLimit);
    EXPECT_EQ(a.AutoContrast, b.AutoContrast);
    EXPECT_EQ(a.Negative, b.Negative);
    EXPECT_EQ(a.Zoom, b.Zoom);
    EXPECT_NEAR(a.FocusRate, b.FocusRate, kExact);
    EXPECT_NEAR(a.FocusTolerance, b.FocusTolerance, kExact);
    EXPECT_NEAR(a.FocusStep, b.FocusStep, kExact);
    EXPECT_EQ(a.ParfocalTexts, b.ParfocalTexts);
    EXPECT_EQ(a.StepsAtStartup, b.StepsAtStartup);
    EXPECT_EQ(a.Focuser, b.Focuser);
    EXPECT_EQ(a.FittedEstimate, b.FittedEstimate);
}

// With an empty store the load falls back to the default configuration and reports its name. The
// literal checks after the comparison pin the defaults themselves: comparing with VexaloSettings{}
// alone would still pass if a default in the struct changed.
TEST_F(SettingsStoreTest, FirstStartGivesEveryDefault) {
    CSettingsStore store;
    std::string loaded;
    const VexaloSettings s = LoadActiveConfiguration(store, &loaded);
    EXPECT_EQ(loaded, "Default Vexalo");
    ExpectSameSettings(s, VexaloSettings{});
    EXPECT_EQ(s.CaptureMode, 2);
    EXPECT_EQ(s.MaskRotation, 0);
    EXPECT_EQ(MaskRotationRange(s.MaskType).minimum, -89);
    EXPECT_EQ(MaskRotationRange(s.MaskType).maximum, 90);
    EXPECT_NEAR(s.WaitTime, 0.25, kExact);
    EXPECT_NEAR(s.Resample, 1.0, kExact);
    EXPECT_NEAR(s.FocusTolerance, 1.0, kExact);
    EXPECT_NEAR(s.FocusStep, 1.0, kExact);
    EXPECT_TRUE(s.ParfocalTexts.empty());
}

TEST_F(SettingsStoreTest, EveryValueSurvivesASaveAndALoadFromTheFile) {
    const VexaloSettings saved = EveryValueChanged();
    std::string file;
    {
        CSettingsStore store;
        // The name goes first because SaveActiveConfiguration takes its target section from the
        // stored active name; without this line the values would not land in "Night".
        WriteActiveConfigurationName(store, "Night");
        SaveActiveConfiguration(store, saved);
        store.Sync();
        file = store.Location();
    }
    // This is the layout of Qt's native format on Linux: the organization is the folder and the
    // application name the .conf file. It also proves that the redirected path is in use and not
    // the user's own settings.
    EXPECT_TRUE(QDir(m_folder.path()).exists("Nurvant/Vexalo.conf")) << file;

    // A second store object does the loading, after the first has been synced and destroyed, so no
    // value can come from state held in the first object.
    CSettingsStore store;
    std::string loaded;
    ExpectSameSettings(LoadActiveConfiguration(store, &loaded), saved);
    EXPECT_EQ(loaded, "Night");
}

// Decimal settings are stored as scaled integers: 1.37 as hundredths is 137, 1.75 s as
// milliseconds is 1750, -123.4 as tenths is -1234. Existing files hold these forms, so changing a
// scale would misread them. Parfocal entries count from 1, which makes 02 the second text.
TEST_F(SettingsStoreTest, StoredFormsOfTheConvertedValues) {
    CSettingsStore store;
    SaveConfiguration(store, "Night", EveryValueChanged());
    EXPECT_EQ(store.GetInt("Night", "Resample", 0), 137);
    EXPECT_EQ(store.GetInt("Night", "WaitTime", 0), 1750);
    EXPECT_EQ(store.GetInt("Night", "FocusRate", 0), -1234);
    EXPECT_EQ(store.GetInt("Night", "FocusTolerance", 0), 3);
    EXPECT_EQ(store.GetInt("Night", "FocusStep", 0), 25);
    EXPECT_EQ(store.GetString("Night", "Parfocal02", ""), "Green,-0.4");
}

// QSettings treats a slash as a group separator, so an unescaped name would be split into nested
// groups. This name also contains a literal "%2F", which must not turn into a slash on the way
// back; its escaped form is "Night%2FSky%5CDeep%252F".
TEST_F(SettingsStoreTest, ANameWithSlashesIsOneGroup) {
    const std::string name = "Night/Sky\\Deep%2F";
    VexaloSettings s;
    s.AnnulusRadius = 48;
    {
        CSettingsStore store;
        SaveConfiguration(store, name, s);
        store.Sync();
    }
    QSettings raw = Raw();
    // Exactly one top-level group, and no group inside it, shows that the name was not split.
    EXPECT_EQ(raw.childGroups(), QStringList{CSettingsStore::EscapeName(name)});
    raw.beginGroup(CSettingsStore::EscapeName(name));
    EXPECT_TRUE(raw.childGroups().isEmpty());
    EXPECT_EQ(raw.value("AnnulusRadius").toInt(), 48);
    raw.endGroup();

    CSettingsStore store;
    std::string loaded;
    EXPECT_EQ(LoadConfiguration(store, name, &loaded).AnnulusRadius, 48);
    EXPECT_EQ(loaded, name);
    // Callers pass the plain name to each store method, and the store does the escaping. The -1
    // read afterwards is the fallback value, so the entry is really gone.
    store.DeleteSection(name);
    EXPECT_EQ(store.GetInt(name, "AnnulusRadius", -1), -1);
}

// An empty group name would address the root of the QSettings file, where a removal could take all
// the other sections along. The empty name is therefore stored as a lone "%", which no other name
// can produce because a percent sign in a name becomes "%25".
TEST_F(SettingsStoreTest, TheEmptyNameIsAGroupOfItsOwn) {
    CSettingsStore store;
    SaveConfiguration(store, "Default Vexalo", VexaloSettings{});
    WriteActiveConfigurationName(store, "Night");
    store.WriteInt("", "AnnulusRadius", 20);
    EXPECT_EQ(store.GetInt("", "AnnulusRadius", -1), 20);
    store.DeleteSection("");
    EXPECT_EQ(store.GetInt("", "AnnulusRadius", -1), -1);
    // Nothing else went with it.
    EXPECT_EQ(store.GetInt("Default Vexalo", "AnnulusRadius", -1), 32);
    EXPECT_EQ(ReadActiveConfigurationName(store), "Night");
}

// Both the section name and the value hold non-ASCII letters, so a conversion through a narrower
// character set in either place would show up here.
TEST_F(SettingsStoreTest, TextsAreUtf8) {
    CSettingsStore store;
    store.WriteString("Nacht über Köln", "ImageFolder", "/data/Ångström");
    EXPECT_EQ(store.GetString("Nacht über Köln", "ImageFolder", ""), "/data/Ångström");
}

TEST_F(SettingsStoreTest, ANumberWiderThan32BitsKeepsItsLow32Bits) {
    {
        // The raw object lives in its own scope, so its destructor has written the entries before
        // the store reads them. The numbers are set as text, the form they have in the file.
        QSettings raw = Raw();
        raw.setValue("Night/WaitTime", QStringLiteral("4294967546"));  // 2^32 + 250
        raw.setValue("Night/Zoom", QStringLiteral("two"));
    }
    CSettingsStore store;
    EXPECT_EQ(store.GetInt("Night", "WaitTime", 0), 250);
    EXPECT_EQ(store.GetInt("Night", "Zoom", 7), 7);  // not a number: the default
}

struct EscapeCase {
    const char* name;
    const char* escaped;
};

class EscapeNameTest : public ::testing::TestWithParam<EscapeCase> {};

// The exact escaped form is checked as well as the round trip, because it is what existing files
// contain: an escaping that only reversed itself correctly could still lose the saved
// configurations.
TEST_P(EscapeNameTest, EscapesAndComesBack) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(CSettingsStore::EscapeName(c.name), QString::fromUtf8(c.escaped));
    EXPECT_EQ(CSettingsStore::UnescapeName(CSettingsStore::EscapeName(c.name)), c.name);
}

// The percent sign has to be escaped too, or "a/b" and a name that already reads "a%2Fb" would
// share one group. "%2F" becomes "%252F", and unescaping decodes that once, back to "%2F" and not
// to a slash.
INSTANTIATE_TEST_SUITE_P(Names, EscapeNameTest,
                         ::testing::Values(EscapeCase{"Default Vexalo", "Default Vexalo"},
                                           EscapeCase{"a/b", "a%2Fb"}, EscapeCase{"a\\b", "a%5Cb"},
                                           EscapeCase{"100%", "100%25"}, EscapeCase{"%2F", "%252F"},
                                           EscapeCase{"", "%"}),
                         [](const ::testing::TestParamInfo<EscapeCase>& param) {
                             // gtest wants parameter names that are unique and made of letters,
                             // digits and underscores, so the text goes through CaseName first.
                             std::ostringstream text;
                             text << "Escaped_" << param.param.escaped;
                             return vexalo::testing::CaseName(text.str());
                         });

// --- The load rules -------------------------------------------------------------------------

struct ClampCase {
    const char* entry;
    // Matters only for MaskRotation, whose range depends on the mask type; the cases for other
    // entries pass 0.
    int maskType;
    int stored;
    int loaded;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to describe the parameter in
// failure messages; without it the struct would be printed as raw bytes.
void PrintTo(const ClampCase& c, std::ostream* out) {
    *out << c.entry << " " << c.stored << " (mask type " << c.maskType << ")";
}

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, ClampsAtLoad) {
    const ClampCase& c = GetParam();
    RecordingStore store;
    // Marks "Night" as an existing configuration; without this entry the load would delete the
    // section and return the default one. In the AnnulusRadius cases the write of c.entry below
    // replaces this 32.
    store.WriteInt("Night", "AnnulusRadius", 32);
    store.WriteInt("Night", "MaskType", c.maskType);
    store.WriteInt("Night", c.entry, c.stored);
    const VexaloSettings s = LoadConfiguration(store, "Night");
    const std::string entry = c.entry;
    // The last branch takes any other entry name to be StackCount, so a case for a further entry
    // needs its own branch here.
    const int loaded = entry == "MaskRotation"    ? s.MaskRotation
                       : entry == "AnnulusRadius" ? s.AnnulusRadius
                       : entry == "AnnulusWidth"  ? s.AnnulusWidth
                                                  : s.StackCount;
    EXPECT_EQ(loaded, c.loaded);
}

// Both ends of a range are allowed values, which is why limits are listed beside values just past
// them: for mask type 0 a rotation of 90 stays 90 and 91 becomes 90, while for mask type 1 a
// rotation of -6 becomes -5 and 65 stays.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ClampTest,
    ::testing::Values(ClampCase{"MaskRotation", 1, 80, 65}, ClampCase{"MaskRotation", 0, -100, -89},
                      ClampCase{"MaskRotation", 0, 90, 90}, ClampCase{"MaskRotation", 0, 91, 90},
                      ClampCase{"MaskRotation", 1, -6, -5}, ClampCase{"MaskRotation", 1, 65, 65},
                      // Any mask type other than 0 has the Plus mask's range.
                      ClampCase{"MaskRotation", 7, 80, 65}, ClampCase{"AnnulusRadius", 0, 5, 16},
                      ClampCase{"AnnulusRadius", 0, 300, 256},
                      ClampCase{"AnnulusRadius", 0, 256, 256}, ClampCase{"AnnulusWidth", 0, 2, 4},
                      ClampCase{"AnnulusWidth", 0, 40, 32}, ClampCase{"StackCount", 0, 0, 1},
                      ClampCase{"StackCount", 0, 20, 15}, ClampCase{"StackCount", 0, 15, 15}),
    [](const ::testing::TestParamInfo<ClampCase>& param) {
        std::ostringstream text;
        text << param.param.entry << "_Mask" << param.param.maskType << "_Stored"
             << param.param.stored;
        return vexalo::testing::CaseName(text.str());
    });

// Zoom and CaptureMode have no load range, so code that uses them receives whatever number was
// stored.
TEST(LoadRulesTest, OtherNumbersAreUsedAsStored) {
    RecordingStore store;
    store.WriteInt("Night", "AnnulusRadius", 32);
    store.WriteInt("Night", "Zoom", 40);
    store.WriteInt("Night", "CaptureMode", 9);
    const VexaloSettings s = LoadConfiguration(store, "Night");
    EXPECT_EQ(s.Zoom, 40);
    EXPECT_EQ(s.CaptureMode, 9);
}

TEST(LoadRulesTest, TheFittedEstimateEntryDefaultsToOffAndComesBackAsStored) {
    // A configuration saved before the entry existed has none: the zone fit stays in use.
    RecordingStore old;
    old.WriteInt("Night", "AnnulusRadius", 32);
    EXPECT_EQ(LoadConfiguration(old, "Night").FittedEstimate, 0);
    EXPECT_EQ(VexaloSettings{}.FittedEstimate, 0);
    for (int value : {0, 1}) {
        RecordingStore store;
        VexaloSettings s;
        s.FittedEstimate = value;
        SaveConfiguration(store, "Night", s);
        // The fallback of -1 tells a stored 0 from an entry that was never written.
        EXPECT_EQ(store.GetInt("Night", "FittedEstimate", -1), value);
        EXPECT_EQ(LoadConfiguration(store, "Night").FittedEstimate, value);
    }
}

TEST(LoadRulesTest, UnsignedValuesAreReadUnsignedAndClampedToTheirRanges) {
    // -1 read as an unsigned number is the largest one: it clamps to the top of each range, not
    // to the bottom (and never to a wait of 49 days).
    RecordingStore store;
    store.WriteInt("Night", "AnnulusRadius", 32);
    store.WriteInt("Night", "Resample", -1);
    store.WriteInt("Night", "WaitTime", -1);
    store.WriteInt("Night", "FocusTolerance", -1);
    // Read as unsigned, -2 is 4294967294 tenths, far above the limit, so it ends at 15.0 just as
    // -1 does.
    store.WriteInt("Night", "FocusStep", -2);
    store.WriteInt("Night", "FocusRate", -25);
    const VexaloSettings s = LoadConfiguration(store, "Night");
    EXPECT_NEAR(s.Resample, 1.5, kExact);
    EXPECT_NEAR(s.WaitTime, 15.0, kExact);
    EXPECT_NEAR(s.FocusTolerance, 15.0, kExact);
    EXPECT_NEAR(s.FocusStep, 15.0, kExact);
    EXPECT_NEAR(s.FocusRate, -2.5, kExact);  // signed
}

// Every stored value with a range, below, inside and above it: the load clamps as the tab's
// control would, and the next save writes the clamped value back.
struct RangeCase {
    const char* entry;
    int stored;
    // Reads the one member a case is about, so a single table can cover settings of different
    // types.
    double (*loaded)(const VexaloSettings&);
    double expected;  // in memory
    int savedBack;    // the stored form after a save
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.entry << " " << c.stored;
}

class LoadRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The save goes to a second, empty store, so the number read back can only come from the save and
// not from the entry written at the start. The fallback 12345 is expected by none of the cases, so
// a missing write fails the test.
TEST_P(LoadRangeTest, IsClampedOnLoadAndSavedBackClamped) {
    const RangeCase& c = GetParam();
    RecordingStore store;
    store.WriteInt("Night", "AnnulusRadius", 32);
    store.WriteInt("Night", c.entry, c.stored);
    const VexaloSettings s = LoadConfiguration(store, "Night");
    EXPECT_NEAR(c.loaded(s), c.expected, 1e-9);
    RecordingStore saved;
    SaveConfiguration(saved, "Night", s);
    EXPECT_EQ(saved.GetInt("Night", c.entry, 12345), c.savedBack);
}

double Wait(const VexaloSettings& s) {
    return s.WaitTime;
}
double Ratio(const VexaloSettings& s) {
    return s.Resample;
}
double Rate(const VexaloSettings& s) {
    return s.FocusRate;
}
double Tolerance(const VexaloSettings& s) {
    return s.FocusTolerance;
}
double Step(const VexaloSettings& s) {
    return s.FocusStep;
}
// The view limits are integers in the settings; returning them as double lets them share the table
// with the decimal values.
double White(const VexaloSettings& s) {
    return s.WhiteLimit;
}
double Black(const VexaloSettings& s) {
    return s.BlackLimit;
}

// The last two columns follow one value through load and save: a WaitTime of 0 loads as 0.25 s and
// is saved as 250, and a FocusStep of -2 wraps to a huge unsigned number, loads as 15.0 and is
// saved as 150. The BlackLimit cases store no WhiteLimit, so black is held below the default white
// limit, and changing that default would move the expected 59.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LoadRangeTest,
    ::testing::Values(
        // unsigned milliseconds: 0.25 to 15 s
        RangeCase{"WaitTime", -1, Wait, 15.0, 15000}, RangeCase{"WaitTime", 0, Wait, 0.25, 250},
        RangeCase{"WaitTime", 1750, Wait, 1.75, 1750},
        RangeCase{"WaitTime", 20000, Wait, 15.0, 15000},
        // unsigned percent: 66 to 150
        RangeCase{"Resample", 10, Ratio, 0.66, 66}, RangeCase{"Resample", 137, Ratio, 1.37, 137},
        RangeCase{"Resample", 400, Ratio, 1.5, 150},
        // signed tenths: -1000.0 to 1000.0
        RangeCase{"FocusRate", -2000000000, Rate, -1000.0, -10000},
        RangeCase{"FocusRate", -1234, Rate, -123.4, -1234},
        RangeCase{"FocusRate", 430000000, Rate, 1000.0, 10000},
        // unsigned tenths: 0.1 to 15.0
        RangeCase{"FocusTolerance", 0, Tolerance, 0.1, 1},
        RangeCase{"FocusTolerance", 3, Tolerance, 0.3, 3},
        RangeCase{"FocusTolerance", 430000000, Tolerance, 15.0, 150},
        RangeCase{"FocusStep", 0, Step, 0.1, 1}, RangeCase{"FocusStep", 25, Step, 2.5, 25},
        RangeCase{"FocusStep", -2, Step, 15.0, 150},
        // the view limits: white 1 to 100, black below white
        RangeCase{"WhiteLimit", 120, White, 100, 100}, RangeCase{"WhiteLimit", -3, White, 1, 1},
        RangeCase{"BlackLimit", -5, Black, 0, 0}, RangeCase{"BlackLimit", 59, Black, 59, 59},
        RangeCase{"BlackLimit", 75, Black, 59, 59}),
    [](const ::testing::TestParamInfo<RangeCase>& param) {
        std::ostringstream text;
        text << param.param.entry << "_Stored" << param.param.stored;
        return vexalo::testing::CaseName(text.str());
    });

// --- The stored forms -------------------------------------------------------------------------

struct StoredFormCase {
    const char* what;
    int (*form)(double);
    double value;
    // Wide enough for both negative signed results and unsigned ones up to 4294967295, which do
    // not fit in an int.
    long long stored;  // as the unsigned or signed 32-bit number
};

void PrintTo(const StoredFormCase& c, std::ostream* out) {
    *out << c.what << " " << c.value;
}

class StoredFormTest : public ::testing::TestWithParam<StoredFormCase> {};

// The store takes plain ints, so an unsigned result arrives as the int with the same 32 bits. The
// double cast brings the expected number into that form: 4294967295 becomes -1, and -25 stays -25.
TEST_P(StoredFormTest, StoresTheIntegerForm) {
    const StoredFormCase& c = GetParam();
    EXPECT_EQ(c.form(c.value), static_cast<int>(static_cast<std::uint32_t>(c.stored)));
}

// Tenths are rounded by adding a half and taking the floor: 2.54 gives 25.4 + 0.5 = 25.9 and so
// 25, and -2.5 gives -24.5 and so -25. Plain truncation would turn that last one into -24. Results
// beyond the 32-bit range stop at its nearest end instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Forms, StoredFormTest,
    ::testing::Values(
        StoredFormCase{"rate", StoredSignedTenths, -2.5, -25},
        StoredFormCase{"rate", StoredSignedTenths, -0.04, 0},
        StoredFormCase{"rate", StoredSignedTenths, -0.06, -1},  // floor(-0.1)
        StoredFormCase{"rate", StoredSignedTenths, 2.54, 25},
        StoredFormCase{"rate", StoredSignedTenths, 1e12, 2147483647},
        StoredFormCase{"rate", StoredSignedTenths, -1e12, -2147483647 - 1},
        StoredFormCase{"tolerance", StoredUnsignedTenths, 1.0, 10},
        StoredFormCase{"tolerance", StoredUnsignedTenths, -0.04, 0},
        // A negative value has no unsigned form: 0, rather than an undefined conversion.
        StoredFormCase{"tolerance", StoredUnsignedTenths, -2.5, 0},
        StoredFormCase{"tolerance", StoredUnsignedTenths, 1e12, 4294967295LL},
        StoredFormCase{"wait", StoredMilliseconds, 0.2504, 250},
        StoredFormCase{"wait", StoredMilliseconds, 0.25, 250},
        StoredFormCase{"wait", StoredMilliseconds, 15.0, 15000},
        StoredFormCase{"resample", StoredPercent, 0.66, 66},
        StoredFormCase{"resample", StoredPercent, 1.5, 150}),
    [](const ::testing::TestParamInfo<StoredFormCase>& param) {
        // The cases 1e12 and -1e12 of "rate" differ only in sign, so the generated names must keep
        // the sign distinguishable: gtest rejects duplicate names.
        std::ostringstream text;
        text << param.param.what << "_" << param.param.value;
        return vexalo::testing::CaseName(text.str());
    });

// Covers the whole path for a negative rate. If the rounding truncated toward zero, -24 would be
// stored and the rate would drift to -2.4 after one save and load.
TEST(StoredFormsTest, ARateOfMinusTwoPointFiveComesBack) {
    RecordingStore store;
    VexaloSettings s;
    s.FocusRate = -2.5;
    SaveConfiguration(store, "Night", s);
    EXPECT_EQ(store.GetInt("Night", "FocusRate", 0), -25);
    EXPECT_NEAR(LoadConfiguration(store, "Night").FocusRate, -2.5, kExact);
}

// --- Missing configurations, the active name and the exit rule ----------------------------------

TEST(MissingConfigurationTest, LoadsTheDefaultAndDeletesTheKey) {
    RecordingStore store;
    store.WriteInt("Default Vexalo", "AnnulusRadius", 40);
    store.WriteInt("Default Vexalo", "StackCount", 5);
    // Having some entries is not enough to count as a configuration. The MaskType of 0 checked
    // below shows that nothing from this section is mixed into the default that is loaded instead.
    store.WriteInt("Gone", "MaskType", 1);  // a key without AnnulusRadius
    WriteActiveConfigurationName(store, "Gone");
    std::string loaded;
    const VexaloSettings s = LoadActiveConfiguration(store, &loaded);
    EXPECT_EQ(loaded, "Default Vexalo");
    EXPECT_EQ(s.AnnulusRadius, 40);
    EXPECT_EQ(s.StackCount, 5);
    EXPECT_EQ(s.MaskType, 0);
    EXPECT_FALSE(store.HasSection("Gone"));
    // Only the loaded name tells the caller which configuration is in use; the stored active name
    // still points to the deleted one.
    EXPECT_EQ(ReadActiveConfigurationName(store), "Gone");  // unchanged
}

// Neither the requested configuration nor the default one is stored here, so the fallback ends at
// the built-in values and still reports the default name.
TEST(MissingConfigurationTest, AnUnknownNameLoadsDefaultValues) {
    RecordingStore store;
    std::string loaded;
    ExpectSameSettings(LoadConfiguration(store, "_UNKNOWN_VEXALO_NAME_", &loaded),
                       VexaloSettings{});
    EXPECT_EQ(loaded, "Default Vexalo");
}

// A missing AnnulusRadius does not make the default configuration count as missing. Its stored
// entries are used, here StackCount 4, and absent ones take their built-in values, here a radius
// of 32.
TEST(MissingConfigurationTest, TheDefaultIsNeverDeleted) {
    RecordingStore store;
    store.WriteInt("Default Vexalo", "StackCount", 4);  // no AnnulusRadius
    const VexaloSettings s = LoadConfiguration(store, "Default Vexalo");
    EXPECT_EQ(s.StackCount, 4);
    EXPECT_EQ(s.AnnulusRadius, 32);
    EXPECT_TRUE(store.HasSection("Default Vexalo"));
}

// A name that differs from the default only in case is an ordinary one, so without an
// AnnulusRadius its section is deleted like any other incomplete configuration.
TEST(MissingConfigurationTest, TheComparisonWithTheDefaultNameIsCaseSensitive) {
    RecordingStore store;
    store.WriteInt("default vexalo", "StackCount", 4);
    LoadConfiguration(store, "default vexalo");
    EXPECT_FALSE(store.HasSection("default vexalo"));
}

TEST(ActiveNameTest, DefaultsToTheDefaultConfiguration) {
    RecordingStore store;
    EXPECT_EQ(ReadActiveConfigurationName(store), "Default Vexalo");
    WriteActiveConfigurationName(store, "Night");
    EXPECT_EQ(store.GetString("Settings", "ActiveVexalo", ""), "Night");
}

TEST(ExitRuleTest, TheDefaultConfigurationIsSavedWithCaptureModeTwo) {
    // No active name is stored, so the default configuration is the active one and the exit save
    // applies. The caller's CaptureMode of 1 is not kept: the stored value ends as 2.
    RecordingStore store;
    VexaloSettings s;
    s.CaptureMode = 1;
    s.StackCount = 6;
    EXPECT_TRUE(SaveDefaultConfigurationAtExit(store, s));
    EXPECT_EQ(store.GetInt("Default Vexalo", "StackCount", 0), 6);
    EXPECT_EQ(store.GetInt("Default Vexalo", "CaptureMode", 0), 2);
    // CaptureMode is written last, after the whole configuration.
    EXPECT_EQ(store.log.back(), "write Default Vexalo/CaptureMode");
}

TEST(ExitRuleTest, ANamedConfigurationIsNotSaved) {
    RecordingStore store;
    WriteActiveConfigurationName(store, "Night");
    // Writing the active name is logged too, so the log is emptied first; an empty log afterwards
    // then proves that the exit call changed nothing.
    store.log.clear();
    VexaloSettings s;
    s.CaptureMode = 1;
    EXPECT_FALSE(SaveDefaultConfigurationAtExit(store, s));
    EXPECT_TRUE(store.log.empty());
}

// --- The save order and the parfocal texts ------------------------------------------------------

TEST(SaveOrderTest, WritesTheValuesInTheSaveOrder) {
    // Comparing the whole log catches an added, missing or moved write. The three Parfocal lines
    // come from the three texts in the settings, and no deletes appear because the store starts
    // without stored texts.
    RecordingStore store;
    SaveConfiguration(store, "N", EveryValueChanged());
    const std::vector<std::string> expected = {
        "write N/AutoDetectMask", "write N/MaskRotation",   "write N/AnnulusRadius",
        "write N/AnnulusWidth",   "write N/StackCount",     "write N/Resample",
        "write N/FocusInDown",    "write N/VoiceFeedback",  "write N/ImageFolder",
        "write N/CaptureMode",    "write N/DeleteImages",   "write N/CompositeImage",
        "write N/SingleImage",    "write N/WaitTime",       "write N/BlackLimit",
        "write N/WhiteLimit",     "write N/AutoContrast",   "write N/Negative",
        "write N/Zoom",           "write N/MaskType",       "write N/FilterIndex",
        "write N/FocusRate",      "write N/FocusTolerance", "write N/FocusStep",
        "write N/Parfocal01",     "write N/Parfocal02",     "write N/Parfocal03",
        "write N/StepsAtStartup", "write N/Focuser",        "write N/FittedEstimate"};
    EXPECT_EQ(store.log, expected);
}

TEST(ParfocalTextsTest, LoadStopsAtTheFirstGapAndSaveLeavesTheTextAfterIt) {
    RecordingStore store;
    store.WriteInt("N", "AnnulusRadius", 32);
    store.WriteString("N", "Parfocal01", "Red,1.0");
    store.WriteString("N", "Parfocal02", "Green,2.0");
    // Number 03 is left out on purpose: loading stops at that gap and never reaches this text, and
    // the delete pass of a save stops there as well.
    store.WriteString("N", "Parfocal04", "Blue,4.0");

    VexaloSettings s = LoadConfiguration(store, "N");
    EXPECT_EQ(s.ParfocalTexts, (std::vector<std::string>{"Red,1.0", "Green,2.0"}));

    s.ParfocalTexts = {"Luminance,0.5"};
    // Drops the writes of the setup, so that the positions compared below belong to the save
    // alone; otherwise the first "write N/Parfocal01" found would be the one from the setup.
    store.log.clear();
    SaveConfiguration(store, "N", s);
    EXPECT_EQ(store.GetString("N", "Parfocal01", ""), "Luminance,0.5");
    EXPECT_FALSE(store.Has("N", "Parfocal02"));
    EXPECT_FALSE(store.Has("N", "Parfocal03"));
    EXPECT_EQ(store.GetString("N", "Parfocal04", ""), "Blue,4.0");

    // The stored run is deleted before the new texts are written.
    const auto at = [&](const std::string& line) {
        // Gives the position of the first matching log line, or the size of the log when there is
        // none. The final check relies on this to show that Parfocal04 was never deleted.
        return std::find(store.log.begin(), store.log.end(), line) - store.log.begin();
    };
    EXPECT_LT(at("delete N/Parfocal01"), at("delete N/Parfocal02"));
    EXPECT_LT(at("delete N/Parfocal02"), at("write N/Parfocal01"));
    EXPECT_EQ(at("delete N/Parfocal04"), static_cast<long>(store.log.size()));
}

// An empty text ends the list on save just as a gap does on load, so "Blue,4.0" is dropped
// although it is not empty itself.
TEST(ParfocalTextsTest, SavingWritesUpToTheFirstEmptyText) {
    RecordingStore store;
    VexaloSettings s;
    s.ParfocalTexts = {"Red,1.0", "", "Blue,4.0"};
    SaveConfiguration(store, "N", s);
    EXPECT_TRUE(store.Has("N", "Parfocal01"));
    EXPECT_FALSE(store.Has("N", "Parfocal02"));
    EXPECT_FALSE(store.Has("N", "Parfocal03"));
}

// Saving an empty list still has to remove the old run, or the deleted filters would return with
// the next load.
TEST(ParfocalTextsTest, NoTextsDeleteTheStoredOnes) {
    RecordingStore store;
    store.WriteString("N", "Parfocal01", "Red,1.0");
    store.WriteString("N", "Parfocal02", "Green,2.0");
    SaveConfiguration(store, "N", VexaloSettings{});
    EXPECT_FALSE(store.Has("N", "Parfocal01"));
    EXPECT_FALSE(store.Has("N", "Parfocal02"));
}

// --- The list of names -------------------------------------------------------------------------

TEST(ConfigurationListTest, ReadsAroundGapsAndWritesWithout) {
    // Unlike the parfocal texts, the list of names is read across gaps, through all 32 slots from
    // 00 to 31. Writing closes the gaps: "Comet" moves from 05 to 02 and "Last" from 31 to 03.
    RecordingStore store;
    store.WriteString("Settings", "Vexalo00", "Alpha");
    store.WriteString("Settings", "Vexalo01", "Night");
    store.WriteString("Settings", "Vexalo05", "Comet");
    store.WriteString("Settings", "Vexalo31", "Last");
    const std::vector<std::string> names = ReadConfigurationList(store);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Night", "Comet", "Last"}));

    WriteConfigurationList(store, names);
    EXPECT_EQ(store.GetString("Settings", "Vexalo02", ""), "Comet");
    EXPECT_EQ(store.GetString("Settings", "Vexalo03", ""), "Last");
    // The slots behind the last name must be cleared, or the old entries 05 and 31 would list
    // "Comet" and "Last" a second time.
    for (int n = 4; n < 32; ++n) {
        EXPECT_FALSE(store.Has("Settings", ConfigurationListEntry(n))) << n;
    }
}

// Numbers are padded to two digits. The list of names counts from 0 and the parfocal texts from 1,
// so the two must not share an index without adjusting it.
TEST(ConfigurationListTest, EntryNames) {
    EXPECT_EQ(ConfigurationListEntry(0), "Vexalo00");
    EXPECT_EQ(ConfigurationListEntry(31), "Vexalo31");
    EXPECT_EQ(ParfocalEntry(1), "Parfocal01");
    EXPECT_EQ(ParfocalEntry(12), "Parfocal12");
}

}  // namespace
}  // namespace vexalo
