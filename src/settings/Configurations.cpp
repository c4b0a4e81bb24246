/*
 * Moves a configuration between the settings store and a VexaloSettings value, one store section
 * per configuration, and keeps the list of names and the active name in a section of their own.
 * Loading clamps many of the numbers and turns scaled integers into doubles; saving rounds the
 * doubles back to integers but does not apply the tabs' ranges. The functions for the active
 * configuration look its name up in the store at each call, so the name must be written before
 * they are used to switch. An AnnulusRadius entry is what marks a configuration as existing.
 */
#include "settings/Configurations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace vexalo {

namespace {

// Reads a stored 32-bit number as unsigned.
std::uint32_t GetUnsigned(const ISettingsStore& store, const std::string& section,
                          const char* entry, std::uint32_t defaultValue) {
    // Both casts keep the 32 bits, so a default above the signed range survives the trip through
    // GetInt.
    return static_cast<std::uint32_t>(store.GetInt(section, entry, static_cast<int>(defaultValue)));
}

// The integer part of a value, clamped into [low, high]; a value that is not a number gives 0.
// (Converting a double outside the integer range would be undefined.)
long long TruncatedInRange(double value, long long low, long long high) {
    // This test has to come first: comparisons with a NaN are false, so it would pass both range
    // checks and reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    // The limits passed in this code need at most 33 bits, so they are exact as doubles. The
    // fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (truncated <= static_cast<double>(low)) {
        return low;
    }
    if (truncated >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<long long>(truncated);
}

// An unsigned 32-bit number in the signed form the store keeps.
int AsStored(long long unsignedValue) {
    // 4294967295 is kept as -1, and GetUnsigned turns it back.
    return static_cast<int>(static_cast<std::uint32_t>(unsignedValue));
}

// A stored unsigned number clamped into [low, high] of the stored unit, as the tab's spin control
// would clamp the value it shows.
std::uint32_t GetUnsignedInRange(const ISettingsStore& store, const std::string& section,
                                 const char* entry, std::uint32_t defaultValue, std::uint32_t low,
                                 std::uint32_t high) {
    // A negative stored number counts as a very large one and lands on the upper limit: a WaitTime
    // of -1 reads as 4294967295 and becomes 15000.
    return std::clamp(GetUnsigned(store, section, entry, defaultValue), low, high);
}

// The ranges of the values the tabs edit, in the stored units: the minimum wait 0.25 to 15 s (in
// milliseconds), the pixel aspect ratio 66 to 150 %, the focuser rate -1000.0 to 1000.0 and the
// tolerance and pixel step 0.1 to 15.0 pixels (in tenths), the white limit 1 to 100 with the
// black limit below it.
constexpr std::uint32_t kWaitLowestMs = 250;
constexpr std::uint32_t kWaitHighestMs = 15000;
constexpr std::uint32_t kResampleLowest = 66;
constexpr std::uint32_t kResampleHighest = 150;
constexpr int kRateLowestTenths = -10000;
constexpr int kRateHighestTenths = 10000;
constexpr std::uint32_t kPixelsLowestTenths = 1;
constexpr std::uint32_t kPixelsHighestTenths = 150;
constexpr int kWhiteLowest = 1;
constexpr int kWhiteHighest = 100;
constexpr int kBlackLowest = 0;

// These are long long because no 32-bit type holds both the unsigned maximum and the negative
// minimum.
constexpr long long kUnsignedMax = std::numeric_limits<std::uint32_t>::max();
constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

}  // namespace

// Type 0 has the wide range; any other number, even an unknown one, gets -5 to 65.
MaskRotationLimits MaskRotationRange(int maskType) {
    return maskType == 0 ? MaskRotationLimits{-89, 90} : MaskRotationLimits{-5, 65};
}

// Adding 0.5 before the cut rounds to the nearest percent. 1.15 * 100.0 comes out just below 115
// in binary and would otherwise be stored as 114.
int StoredPercent(double ratio) {
    return AsStored(TruncatedInRange(ratio * 100.0 + 0.5, 0, kUnsignedMax));
}

// 0.25 s gives 250.5 and is stored as 250.
int StoredMilliseconds(double seconds) {
    return AsStored(TruncatedInRange(seconds * 1000.0 + 0.5, 0, kUnsignedMax));
}

// For values that cannot be negative: -2.0 gives -19.5, which the lower limit turns into 0.
int StoredUnsignedTenths(double value) {
    return AsStored(TruncatedInRange(value * 10.0 + 0.5, 0, kUnsignedMax));
}

// The floor makes negative values round to the nearest tenth as well. -1.26 gives -12.1 and is
// stored as -13; cutting towards zero would give -12.
int StoredSignedTenths(double value) {
    return static_cast<int>(TruncatedInRange(std::floor(value * 10.0 + 0.5), kIntMin, kIntMax));
}

// Index 0 gives "Vexalo00" and 31 gives "Vexalo31". The buffer holds the longest int with its
// sign.
std::string ConfigurationListEntry(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "Vexalo%02d", index);
    return text;
}

// Numbers start at 1: 7 gives "Parfocal07", and from 100 on the name simply grows a digit.
std::string ParfocalEntry(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "Parfocal%02d", number);
    return text;
}

std::string ReadActiveConfigurationName(const ISettingsStore& store) {
    return store.GetString(kSettingsSection, kActiveConfigurationEntry, kDefaultConfigurationName);
}

void WriteActiveConfigurationName(ISettingsStore& store, const std::string& name) {
    store.WriteString(kSettingsSection, kActiveConfigurationEntry, name);
}

// The store is not const because loading a name without settings deletes what is left of its
// section. The caller sees the fallback through loadedName; the active name in the store is not
// changed here.
VexaloSettings LoadConfiguration(ISettingsStore& store, const std::string& name,
                                 std::string* loadedName) {
    if (name != kDefaultConfigurationName && store.GetInt(name, "AnnulusRadius", -1) == -1) {
        // No such configuration: forget whatever is left of it and use the default one.
        store.DeleteSection(name);
        // The default name skips the test above, so this goes one level deep at most, and a
        // default configuration with nothing stored loads the built-in defaults.
        return LoadConfiguration(store, kDefaultConfigurationName, loadedName);
    }
    if (loadedName != nullptr) {
        *loadedName = name;
    }

    VexaloSettings s;
    const VexaloSettings d;
    s.MaskType = store.GetInt(name, "MaskType", d.MaskType);
    s.FilterIndex = store.GetInt(name, "FilterIndex", d.FilterIndex);
    s.AutoDetectMask = store.GetInt(name, "AutoDetectMask", d.AutoDetectMask);
    // MaskType has to be read before this, since it decides the range: a stored rotation of 80
    // stays 80 for type 0 and becomes 65 for the others.
    const MaskRotationLimits rotation = MaskRotationRange(s.MaskType);
    s.MaskRotation = std::clamp(store.GetInt(name, "MaskRotation", d.MaskRotation),
                                rotation.minimum, rotation.maximum);
    s.AnnulusRadius = std::clamp(store.GetInt(name, "AnnulusRadius", d.AnnulusRadius), 16, 256);
    s.AnnulusWidth = std::clamp(store.GetInt(name, "AnnulusWidth", d.AnnulusWidth), 4, 32);
    s.StackCount = std::clamp(store.GetInt(name, "StackCount", d.StackCount), 1, 15);
    // The default of 100 percent is a ratio of 1.0; a stored 87 gives 0.87, and 200 is cut to 1.5.
    s.Resample =
        GetUnsignedInRange(store, name, "Resample", 100, kResampleLowest, kResampleHighest) / 100.0;
    s.FocusInDown = store.GetInt(name, "FocusInDown", d.FocusInDown);
    s.VoiceFeedback = store.GetInt(name, "VoiceFeedback", d.VoiceFeedback);
    s.ImageFolder = store.GetString(name, "ImageFolder", d.ImageFolder);
    s.CaptureMode = store.GetInt(name, "CaptureMode", d.CaptureMode);
    s.DeleteImages = store.GetInt(name, "DeleteImages", d.DeleteImages);
    s.CompositeImage = store.GetString(name, "CompositeImage", d.CompositeImage);
    s.SingleImage = store.GetString(name, "SingleImage", d.SingleImage);
    s.WaitTime =
        GetUnsignedInRange(store, name, "WaitTime", 250, kWaitLowestMs, kWaitHighestMs) * 0.001;
    s.WhiteLimit =
        std::clamp(store.GetInt(name, "WhiteLimit", d.WhiteLimit), kWhiteLowest, kWhiteHighest);
    // WhiteLimit is clamped first and is at least 1, so the upper bound here is never below 0, as
    // std::clamp requires. With white at 40, a stored black of 60 becomes 39.
    s.BlackLimit =
        std::clamp(store.GetInt(name, "BlackLimit", d.BlackLimit), kBlackLowest, s.WhiteLimit - 1);
    s.AutoContrast = store.GetInt(name, "AutoContrast", d.AutoContrast);
    s.Negative = store.GetInt(name, "Negative", d.Negative);
    s.Zoom = store.GetInt(name, "Zoom", d.Zoom);
    // The rate is read as a signed number, unlike the two values below, because it may be
    // negative: -125 gives -12.5.
    s.FocusRate =
        std::clamp(store.GetInt(name, "FocusRate", 0), kRateLowestTenths, kRateHighestTenths) * 0.1;
    s.FocusTolerance = GetUnsignedInRange(store, name, "FocusTolerance", 10, kPixelsLowestTenths,
                                          kPixelsHighestTenths) *
                       0.1;
    s.FocusStep = GetUnsignedInRange(store, name, "FocusStep", 10, kPixelsLowestTenths,
                                     kPixelsHighestTenths) *
                  0.1;
    // The list has no stored count. It ends at the first number whose text is missing or empty, so
    // texts behind a gap are not loaded.
    for (int n = 1;; ++n) {
        std::string text = store.GetString(name, ParfocalEntry(n), {});
        if (text.empty()) {
            break;
        }
        s.ParfocalTexts.push_back(std::move(text));
    }
    s.StepsAtStartup = store.GetInt(name, "StepsAtStartup", d.StepsAtStartup);
    s.Focuser = store.GetString(name, "Focuser", d.Focuser);
    s.FittedEstimate = store.GetInt(name, "FittedEstimate", d.FittedEstimate);
    return s;
}

VexaloSettings LoadActiveConfiguration(ISettingsStore& store, std::string* loadedName) {
    return LoadConfiguration(store, ReadActiveConfigurationName(store), loadedName);
}

// Besides the values, this writes the AnnulusRadius entry by which LoadConfiguration later
// recognises the configuration. The parfocal entries are deleted and written anew; the other
// entries are overwritten in place.
void SaveConfiguration(ISettingsStore& store, const std::string& name, const VexaloSettings& s) {
    store.WriteInt(name, "AutoDetectMask", s.AutoDetectMask);
    store.WriteInt(name, "MaskRotation", s.MaskRotation);
    store.WriteInt(name, "AnnulusRadius", s.AnnulusRadius);
    store.WriteInt(name, "AnnulusWidth", s.AnnulusWidth);
    store.WriteInt(name, "StackCount", s.StackCount);
    store.WriteInt(name, "Resample", StoredPercent(s.Resample));
    store.WriteInt(name, "FocusInDown", s.FocusInDown);
    store.WriteInt(name, "VoiceFeedback", s.VoiceFeedback);
    store.WriteString(name, "ImageFolder", s.ImageFolder);
    store.WriteInt(name, "CaptureMode", s.CaptureMode);
    store.WriteInt(name, "DeleteImages", s.DeleteImages);
    store.WriteString(name, "CompositeImage", s.CompositeImage);
    store.WriteString(name, "SingleImage", s.SingleImage);
    store.WriteInt(name, "WaitTime", StoredMilliseconds(s.WaitTime));
    store.WriteInt(name, "BlackLimit", s.BlackLimit);
    store.WriteInt(name, "WhiteLimit", s.WhiteLimit);
    store.WriteInt(name, "AutoContrast", s.AutoContrast);
    store.WriteInt(name, "Negative", s.Negative);
    store.WriteInt(name, "Zoom", s.Zoom);
    store.WriteInt(name, "MaskType", s.MaskType);
    store.WriteInt(name, "FilterIndex", s.FilterIndex);
    store.WriteInt(name, "FocusRate", StoredSignedTenths(s.FocusRate));
    store.WriteInt(name, "FocusTolerance", StoredUnsignedTenths(s.FocusTolerance));
    store.WriteInt(name, "FocusStep", StoredUnsignedTenths(s.FocusStep));

    // The stored run of parfocal texts goes first, so that a shorter list leaves none of the old
    // texts behind it; a text after a gap is not part of the run and stays.
    // The run is counted before deleting, so that a store whose deletes fail cannot keep the
    // loop going.
    int storedRun = 0;
    while (!store.GetString(name, ParfocalEntry(storedRun + 1), {}).empty()) {
        ++storedRun;
    }
    // With five old texts and three new ones, entries 04 and 05 are gone afterwards and the next
    // load stops after 03.
    for (int n = 1; n <= storedRun; ++n) {
        store.DeleteEntry(name, ParfocalEntry(n));
    }
    // Stops at the first empty text, as loading would: of "a", "" and "c" only "a" is stored.
    for (std::size_t i = 0; i < s.ParfocalTexts.size() && !s.ParfocalTexts[i].empty(); ++i) {
        store.WriteString(name, ParfocalEntry(static_cast<int>(i) + 1), s.ParfocalTexts[i]);
    }

    store.WriteInt(name, "StepsAtStartup", s.StepsAtStartup);
    store.WriteString(name, "Focuser", s.Focuser);
    store.WriteInt(name, "FittedEstimate", s.FittedEstimate);
}

// The values go under whatever name is active at this moment, so writing a new active name first
// saves them under that name.
void SaveActiveConfiguration(ISettingsStore& store, const VexaloSettings& settings) {
    SaveConfiguration(store, ReadActiveConfigurationName(store), settings);
}

// Returns false, with nothing written, when another configuration is active.
bool SaveDefaultConfigurationAtExit(ISettingsStore& store, const VexaloSettings& settings) {
    if (ReadActiveConfigurationName(store) != kDefaultConfigurationName) {
        return false;
    }
    SaveConfiguration(store, kDefaultConfigurationName, settings);
    // Must follow SaveConfiguration, which has just written the CaptureMode of the settings and
    // would otherwise overwrite this 2.
    store.WriteInt(kDefaultConfigurationName, "CaptureMode", 2);
    return true;
}

std::vector<std::string> ReadConfigurationList(const ISettingsStore& store) {
    std::vector<std::string> names;
    for (int n = 0; n < kMaxConfigurations; ++n) {
        std::string name = store.GetString(kSettingsSection, ConfigurationListEntry(n), {});
        // Unused numbers are skipped and the rest closes up: names at 00 and 02 come back as two
        // neighbouring elements, in order of number.
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// Goes through all the numbers, not just the given names, so that a shorter list leaves no old
// names behind. Names beyond kMaxConfigurations are not stored.
void WriteConfigurationList(ISettingsStore& store, const std::vector<std::string>& names) {
    for (int n = 0; n < kMaxConfigurations; ++n) {
        if (static_cast<std::size_t>(n) < names.size()) {
            store.WriteString(kSettingsSection, ConfigurationListEntry(n),
                              names[static_cast<std::size_t>(n)]);
        } else {
            store.DeleteEntry(kSettingsSection, ConfigurationListEntry(n));
        }
    }
}

}  // namespace vexalo
