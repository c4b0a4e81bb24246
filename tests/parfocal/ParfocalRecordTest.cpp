/*
 * Checks how parfocal filter records become the `^`-separated texts that the settings keep, and
 * how they are read back. The first tests take one record or offset at a time through the free
 * functions; the later ones load and append whole lists in ParfocalRecords and pass them through
 * an ini file. A stored text holds the name, the offset in tenths as an integer, and a final `1`
 * on the active record. ParfocalRecords keeps a fixed record at index 0 that Texts() leaves out,
 * so the first stored filter has index 1.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "parfocal/ParfocalRecord.h"
#include "parfocal/ParfocalRecords.h"
#include "settings/CSettingsStore.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

struct TextCase {
    ParfocalRecord record;
    std::string text;
};

// Records and their stored texts, both ways.
TEST(ParfocalRecordTest, RecordsAndStoredTextsMatchBothWays) {
    // The last two rows are the ends of the signed 32-bit range in tenths, so both limits can
    // themselves be stored.
    const std::vector<TextCase> cases = {
        {{"Red", 1.3, true}, "Red^13^1"},
        {{"Blue", -0.8, false}, "Blue^-8"},
        {{"Deep Sky OIII", 0.0, false}, "Deep Sky OIII^0"},
        {{"Hα 7nm", 12.5, true}, "Hα 7nm^125^1"},
        {{"Grün", -214748364.8, false}, "Grün^-2147483648"},
        {{"Ir", 214748364.7, false}, "Ir^2147483647"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(FormatParfocalRecord(c.record), c.text);
        const std::optional<ParfocalRecord> parsed = ParseParfocalRecord(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.record) << c.text;
    }
}

TEST(ParfocalRecordTest, OffsetsAreShownAndStoredRoundedHalfUpToOneDecimal) {
    // A half goes towards positive infinity, not away from zero: -0.25 is -2.5 tenths and becomes
    // -2, while 0.25 becomes 3. A small negative offset such as -0.04 must show as "0.0" without a
    // minus sign.
    const struct {
        double offset;
        const char* shown;
        const char* stored;
    } cases[] = {
        {0.15, "0.2", "F^2"},       {0.25, "0.3", "F^3"},   {-0.25, "-0.2", "F^-2"},
        {-0.04, "0.0", "F^0"},      {2.449, "2.4", "F^24"}, {-1.35, "-1.3", "F^-13"},
        {99.95, "100.0", "F^1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatParfocalOffset(c.offset), c.shown) << c.offset;
        EXPECT_EQ(FormatParfocalRecord({"F", c.offset, false}), c.stored) << c.offset;
        // Rounding before formatting must not change the text, so a value already rounded does not
        // move again.
        EXPECT_EQ(FormatParfocalOffset(RoundParfocalOffset(c.offset)), c.shown) << c.offset;
    }
}

TEST(ParfocalRecordTest, RecordsThatCannotBeStoredFormatAsNothing) {
    EXPECT_FALSE(IsStorableParfocalName("H^a"));
    EXPECT_FALSE(IsStorableParfocalName(""));
    EXPECT_TRUE(IsStorableParfocalName(" a b "));
    // A `^` inside the name would split into extra fields when read back, so the whole record
    // formats as an empty text.
    EXPECT_EQ(FormatParfocalRecord({"H^a", 1.3, true}), "");
    EXPECT_EQ(FormatParfocalRecord({"", 1.3, false}), "");
    // In tenths this is 1e13, far beyond a 32-bit integer.
    EXPECT_EQ(FormatParfocalRecord({"Big", 1e12, false}), "");
}

TEST(ParfocalRecordTest, OffsetTextsAreNumbersInRange) {
    // Blanks around the number are accepted and the value comes back rounded to one decimal.
    // Exponents and "nan" are refused although strtod would take them, and 300000000 fails because
    // its tenths exceed 2147483647.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1.3", 1.3},
        {" -0.84 ", -0.8},
        {"+2", 2.0},
        {"0.05", 0.1},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.3x", std::nullopt},
        {"1e3", std::nullopt},
        {"nan", std::nullopt},
        {"300000000", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseParfocalOffset(c.text), c.value) << c.text;
    }
}

// Hand-edited texts: what is a record loads, the rest is dropped.
TEST(ParfocalRecordTest, StoredTextsThatAreNotRecordsAreDropped) {
    // Empty fields are skipped, so doubled or leading separators do no harm, and a missing offset
    // reads as 0.0. In "H^a^13^1" the "a" lands in the offset field and the text is dropped. The
    // offset must be whole tenths without blanks, stricter than what ParseParfocalOffset accepts.
    const struct {
        const char* text;
        std::optional<ParfocalRecord> record;
    } cases[] = {
        {"Red^13", ParfocalRecord{"Red", 1.3, false}},
        {"Red^13^2", ParfocalRecord{"Red", 1.3, false}},
        {"^^Red^^13^^1^", ParfocalRecord{"Red", 1.3, true}},
        {"Red", ParfocalRecord{"Red", 0.0, false}},
        {"^", std::nullopt},
        {"H^a^13^1", std::nullopt},
        {"Red^1.3", std::nullopt},
        {"Red^abc^1", std::nullopt},
        {"Red^99999999999", std::nullopt},
        {"Red^13 ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseParfocalRecord(c.text), c.record) << c.text;
    }
}

TEST(ParfocalRecordsTest, StartsWithTheFixedRecordActive) {
    ParfocalRecords records;
    ASSERT_EQ(records.Records().size(), 1u);
    EXPECT_EQ(records.Records()[0], (ParfocalRecord{"Parfocal not used", 0.0, true}));
    EXPECT_EQ(records.ActiveIndex(), 0);
    EXPECT_EQ(records.ActiveOffset(), 0.0);
    EXPECT_TRUE(records.Texts().empty());
}

TEST(ParfocalRecordsTest, LoadKeepsTheSoundRecordsAndOneActive) {
    ParfocalRecords records;
    // Red, Blue, Lum and Ha are kept behind the fixed record, at indexes 1 to 4. Red and Lum are
    // both marked active; the later mark wins, so Lum at index 3 is active and Red is written back
    // without its `1`.
    records.Load({"Red^13^1", "^^^", "H^a^13^1", "Blue^-8", "Green^x", "Lum^5^1", "Ha^20"});
    ASSERT_EQ(records.Records().size(), 5u);
    EXPECT_EQ(records.ActiveIndex(), 3);
    EXPECT_EQ(records.ActiveOffset(), 0.5);
    EXPECT_EQ(records.Texts(), (std::vector<std::string>{"Red^13", "Blue^-8", "Lum^5^1", "Ha^20"}));
    int active = 0;
    for (const ParfocalRecord& r : records.Records()) {
        active += r.active ? 1 : 0;
    }
    EXPECT_EQ(active, 1);

    // Load replaces the list instead of adding to it, and with no texts the fixed record becomes
    // active again.
    records.Load({});
    EXPECT_EQ(records.Records().size(), 1u);
    EXPECT_EQ(records.ActiveIndex(), 0);
}

// Through the settings store and back, as a save and the next start do.
TEST(ParfocalRecordsTest, RecordsSurviveTheSettingsStore) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CSettingsStore store((folder.path() + "/vexalo.ini").toStdString());
    ParfocalRecords records;
    records.Append({"Red filter", 1.3, false});
    records.Append({"Hα", -0.8, true});
    // The two blanks in a row and the letters outside ASCII must come back from the ini file
    // unchanged. Appending this inactive record leaves Hα active at index 2.
    records.Append({"Ölfilter  2", 12.0, false});
    VexaloSettings settings;
    settings.ParfocalTexts = records.Texts();
    SaveActiveConfiguration(store, settings);

    ParfocalRecords loaded;
    loaded.Load(LoadActiveConfiguration(store).ParfocalTexts);
    EXPECT_EQ(loaded.Records(), records.Records());
    EXPECT_EQ(loaded.ActiveIndex(), 2);
    EXPECT_EQ(loaded.ActiveOffset(), -0.8);

    // A store edited by hand into nonsense: the sound records load, the rest is dropped, and
    // the next save writes back only what loaded.
    settings.ParfocalTexts = {"Lum^0", "^^", "H^a^13^1", "Red^ 13", "Blue^-8^1"};
    SaveActiveConfiguration(store, settings);
    loaded.Load(LoadActiveConfiguration(store).ParfocalTexts);
    EXPECT_EQ(loaded.Texts(), (std::vector<std::string>{"Lum^0", "Blue^-8^1"}));
}

}  // namespace
}  // namespace vexalo
