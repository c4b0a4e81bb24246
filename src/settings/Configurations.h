#pragma once

#include <string>
#include <vector>

#include "settings/CSettingsStore.h"
#include "settings/VexaloSettings.h"

namespace vexalo {

// The load and save rules of one configuration in the store, and the store's "Settings" key
// (the active name and the list of names). These functions only touch the store; showing the
// values in the panels and applying the capture setup after a load are the main window's.

// Reads one configuration. When the name is not exactly "Default Vexalo" and the configuration
// has no "AnnulusRadius", it does not exist: its key is deleted and "Default Vexalo" is read
// instead ("ActiveVexalo" stays as it is). Values are read in the table's order with their
// defaults and load rules: MaskRotation clamped into the range of the MaskType just read,
// AnnulusRadius to 16..256, AnnulusWidth to 4..32, StackCount to 1..15; Resample, WaitTime,
// FocusTolerance and FocusStep read as unsigned numbers, clamped to the ranges their tabs edit
// (66..150 %, 250..15000 ms, 1..150 tenths, 1..150 tenths) and scaled (/100, x0.001, x0.1,
// x0.1), FocusRate signed, clamped to -10000..10000 and x0.1; WhiteLimit clamped to 1..100 and
// BlackLimit to 0..WhiteLimit-1; the parfocal texts from "Parfocal01" up to the first empty one.
// A value clamped here is saved back clamped.
// loadedName, when given, receives the name that was actually read.
VexaloSettings LoadConfiguration(ISettingsStore& store, const std::string& name,
                                 std::string* loadedName = nullptr);

// "ActiveVexalo" of "Settings", "Default Vexalo" when missing.
std::string ReadActiveConfigurationName(const ISettingsStore& store);
void WriteActiveConfigurationName(ISettingsStore& store, const std::string& name);

// LoadConfiguration of the active name (the handler of UM_LOAD_SETTINGS without its display
// steps).
VexaloSettings LoadActiveConfiguration(ISettingsStore& store, std::string* loadedName = nullptr);

// Writes every value under the name, in the save order: AutoDetectMask, MaskRotation,
// AnnulusRadius, AnnulusWidth, StackCount, Resample, FocusInDown, VoiceFeedback, ImageFolder,
// CaptureMode, DeleteImages, CompositeImage, SingleImage, WaitTime, BlackLimit, WhiteLimit,
// AutoContrast, Negative, Zoom, MaskType, FilterIndex, FocusRate, FocusTolerance, FocusStep;
// then the parfocal texts (the stored ones from "Parfocal01" up to the first empty one are
// deleted, then the given texts are written from "Parfocal01" up to the first empty text); then
// StepsAtStartup, Focuser and FittedEstimate. Writing creates the configuration when it is new.
void SaveConfiguration(ISettingsStore& store, const std::string& name,
                       const VexaloSettings& settings);

// SaveConfiguration under the active name (the handler of UM_SAVE_SETTINGS after the controls
// were taken into the members).
void SaveActiveConfiguration(ISettingsStore& store, const VexaloSettings& settings);

// The exit rule: only when the active configuration is exactly "Default Vexalo", save every
// value under it and then overwrite its CaptureMode with 2, so that the next start begins with
// the single image file. A named configuration is never saved here. Returns whether it saved.
bool SaveDefaultConfigurationAtExit(ISettingsStore& store, const VexaloSettings& settings);

// The stored forms of the converted values, exactly as saved. Results outside the 32-bit range
// of the stored number are clamped to it (a negative value of an unsigned entry is stored as 0).
int StoredPercent(double ratio);         // Resample: integer part of ratio x 100 + 0.5
int StoredMilliseconds(double seconds);  // WaitTime: integer part of seconds x 1000 + 0.5
int StoredUnsignedTenths(double value);  // FocusTolerance, FocusStep: integer part of x10+0.5
int StoredSignedTenths(double value);    // FocusRate: floor(value x 10 + 0.5)

// "Vexalo00" .. "Vexalo31" and "Parfocal01", "Parfocal02", ...
std::string ConfigurationListEntry(int index);
std::string ParfocalEntry(int number);

// The configuration names of "Settings" "Vexalo00" to "Vexalo31" that are not empty, in the
// order of their numbers (gaps skipped).
std::vector<std::string> ReadConfigurationList(const ISettingsStore& store);
// Writes the names to "Vexalo00" upward without gaps and deletes the remaining entries up to
// "Vexalo31". Names past the 32nd are not stored.
void WriteConfigurationList(ISettingsStore& store, const std::vector<std::string>& names);

}  // namespace vexalo
