#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexalo {

// One parfocal filter: its name and its focus-error offset in pixels against a clear
// (luminance) aperture. The active record's offset is subtracted from every measured error.
struct ParfocalRecord {
    std::string name;
    double offset = 0.0;  // pixels, kept to one decimal
    bool active = false;

    bool operator==(const ParfocalRecord&) const = default;
};

// The separator of the stored text form; a name containing it cannot be stored.
inline constexpr char kParfocalSeparator = '^';

// A name the stored text form keeps exactly: not empty and without the separator.
bool IsStorableParfocalName(std::string_view name);

// The offset rounded half up to one decimal (the precision it is shown and stored with).
double RoundParfocalOffset(double pixels);
// The offset as shown in the list: one decimal ("1.3", "-0.8").
std::string FormatParfocalOffset(double pixels);
// The number in an offset text ("1.25", " -3 "); nullopt when the text is not a number or the
// offset is outside what the settings can hold.
std::optional<double> ParseParfocalOffset(std::string_view text);

// The stored text form "name^tenths" plus "^1" for the active record ("Red^13^1", "Blue^-8");
// the offset in tenths of a pixel rounded half up. Empty when the record cannot be stored (its
// name is empty or holds the separator, or its offset is out of range).
std::string FormatParfocalRecord(const ParfocalRecord& record);

// The record of a stored text. Empty parts between separators are skipped; the first part is
// the name, the second the offset in tenths (a signed integer; missing means 0), and a third
// part "1" marks the active record. nullopt for a text that is not such a record (no name, an
// offset that is not an integer in range, or parts beyond the third): it is dropped on load.
std::optional<ParfocalRecord> ParseParfocalRecord(std::string_view text);

}  // namespace vexalo
