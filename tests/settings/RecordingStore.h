/*
 * Stands in for the settings store in tests, keeping values in a nested map and noting each write
 * and delete as a line of text. Reads go through Find and leave no trace in the log. Both
 * containers are public, so a test can inspect them or clear the log before the step it wants to
 * observe.
 */
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "settings/CSettingsStore.h"

namespace vexalo::test {

// A settings store in memory that records every write and delete in order.
class RecordingStore : public ISettingsStore {
public:
    using Value = std::variant<int, std::string>;

    // Text is not parsed: an entry written as a string gives the default, even if it holds digits.
    int GetInt(const std::string& section, const std::string& entry,
               int defaultValue) const override {
        const Value* value = Find(section, entry);
        if (value == nullptr || !std::holds_alternative<int>(*value)) {
            return defaultValue;
        }
        return std::get<int>(*value);
    }
    // A number is converted, so a stored 32 reads as "32".
    std::string GetString(const std::string& section, const std::string& entry,
                          const std::string& defaultValue) const override {
        const Value* value = Find(section, entry);
        if (value == nullptr) {
            return defaultValue;
        }
        if (const auto* text = std::get_if<std::string>(value)) {
            return *text;
        }
        return std::to_string(std::get<int>(*value));
    }
    void WriteInt(const std::string& section, const std::string& entry, int value) override {
        sections[section][entry] = value;
        log.push_back("write " + section + "/" + entry);
    }
    void WriteString(const std::string& section, const std::string& entry,
                     const std::string& value) override {
        sections[section][entry] = value;
        log.push_back("write " + section + "/" + entry);
    }
    // Logged even when there was nothing to erase. The section remains after its last entry is
    // gone, so HasSection stays true.
    void DeleteEntry(const std::string& section, const std::string& entry) override {
        if (auto found = sections.find(section); found != sections.end()) {
            found->second.erase(entry);
        }
        log.push_back("delete " + section + "/" + entry);
    }
    void DeleteSection(const std::string& section) override {
        sections.erase(section);
        log.push_back("delete " + section);
    }

    bool Has(const std::string& section, const std::string& entry) const {
        return Find(section, entry) != nullptr;
    }
    bool HasSection(const std::string& section) const { return sections.count(section) != 0; }

    std::map<std::string, std::map<std::string, Value>> sections;
    std::vector<std::string> log;

private:
    // Uses find instead of operator[], so a lookup does not create entries. The pointer is valid
    // until the entry is erased.
    const Value* Find(const std::string& section, const std::string& entry) const {
        const auto s = sections.find(section);
        if (s == sections.end()) {
            return nullptr;
        }
        const auto e = s->second.find(entry);
        return e == s->second.end() ? nullptr : &e->second;
    }
};

}  // namespace vexalo::test
