/*
 * Converts filter records and offsets between memory, the list's text and the stored text. Offsets
 * in pixels pass through ToTenths, so display, input and storage share one rounding and one range.
 * Stored records already hold whole tenths and are read back as integers. A storable record with
 * offset 1.25 therefore becomes "^13" after its name and returns as 1.3. Bad input is answered
 * with an empty result or zero, not with an exception.
 */
#include "parfocal/ParfocalRecord.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace vexalo {

namespace {

// Tenths of a pixel, rounded half up; nullopt outside the stored 32-bit range.
std::optional<std::int32_t> ToTenths(double pixels) {
    // NaN would pass both range comparisons below, and casting it to an integer is undefined.
    if (!std::isfinite(pixels)) {
        return std::nullopt;
    }
    // Rounded to 9 significant decimals first, so that 0.15 (stored in binary a little below)
    // still rounds half up as its decimal text does.
    const double scaled = std::round(pixels * 10.0 * 1e6) / 1e6;
    // Halves go up for negative values too: -0.25 pixels is -2.5 tenths and becomes -2, where
    // std::round would give -3.
    const double tenths = std::floor(scaled + 0.5);
    if (tenths < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        tenths > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(tenths);
}

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool IsStorableParfocalName(std::string_view name) {
    return !name.empty() && name.find(kParfocalSeparator) == std::string_view::npos;
}

double RoundParfocalOffset(double pixels) {
    const std::optional<std::int32_t> tenths = ToTenths(pixels);
    // An offset that is not finite or is out of range counts as no offset.
    return tenths ? *tenths / 10.0 : 0.0;
}

std::string FormatParfocalOffset(double pixels) {
    const std::optional<std::int32_t> tenths = ToTenths(pixels);
    if (!tenths) {
        return "0.0";
    }
    // Widened to 64 bits, because negating the smallest 32-bit value would overflow.
    const std::int64_t t = *tenths;
    const std::int64_t magnitude = t < 0 ? -t : t;
    char text[32];
    // The sign is written separately, since the whole part of a small negative offset is 0 and
    // would lose it: -8 tenths gives "-", 0 and 8, so "-0.8".
    std::snprintf(text, sizeof text, "%s%lld.%lld", t < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 10), static_cast<long long>(magnitude % 10));
    return text;
}

std::optional<double> ParseParfocalOffset(std::string_view text) {
    text = Trim(text);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // The end check refuses trailing characters, which includes exponents: "1e2" stops at the "e".
    // ToTenths refuses "inf" and "nan", which from_chars reads as numbers.
    if (text.empty() || ec != std::errc() || ptr != end || !ToTenths(value)) {
        return std::nullopt;
    }
    return RoundParfocalOffset(value);
}

std::string FormatParfocalRecord(const ParfocalRecord& record) {
    const std::optional<std::int32_t> tenths = ToTenths(record.offset);
    if (!IsStorableParfocalName(record.name) || !tenths) {
        return {};
    }
    std::string text = record.name;
    text += kParfocalSeparator;
    text += std::to_string(*tenths);
    if (record.active) {
        text += kParfocalSeparator;
        text += '1';
    }
    return text;
}

std::optional<ParfocalRecord> ParseParfocalRecord(std::string_view text) {
    std::vector<std::string_view> parts;
    // Splits at the separator and drops empty parts, so "Red^^13^1" gives "Red", "13" and "1".
    while (!text.empty()) {
        const std::size_t cut = text.find(kParfocalSeparator);
        const std::string_view part = text.substr(0, cut);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (cut == std::string_view::npos) {
            break;
        }
        text.remove_prefix(cut + 1);
    }
    if (parts.empty() || parts.size() > 3) {
        return std::nullopt;
    }
    ParfocalRecord record;
    record.name = std::string(parts[0]);
    if (parts.size() >= 2) {
        std::int32_t tenths = 0;
        const char* end = parts[1].data() + parts[1].size();
        const auto [ptr, ec] = std::from_chars(parts[1].data(), end, tenths);
        // Catches a value beyond 32 bits through ec and leftover characters, as in "13x", through
        // ptr.
        if (ec != std::errc() || ptr != end) {
            return std::nullopt;
        }
        record.offset = tenths / 10.0;
    }
    // A third part other than "1" does not reject the record; it just stays inactive.
    record.active = parts.size() == 3 && parts[2] == "1";
    return record;
}

}  // namespace vexalo
