/*
 * Keeps the filter list and the index of its one active record in step. Reset puts the fixed
 * record first and nothing here removes it, so ActiveOffset can index without a check. Load feeds
 * parsed texts through Append, and Texts turns them back.
 */
#include "parfocal/ParfocalRecords.h"

#include <utility>

#include "resources/StringTexts.h"

namespace vexalo {

std::string ParfocalNotUsedName() {
    return LoadStringText(strings::kParfocalNotUsed);
}

ParfocalRecords::ParfocalRecords() {
    Reset();
}

void ParfocalRecords::Reset() {
    m_records.assign(1, ParfocalRecord{ParfocalNotUsedName(), 0.0, true});
    m_activeIndex = 0;
}

void ParfocalRecords::Load(const std::vector<std::string>& texts) {
    Reset();
    for (const std::string& text : texts) {
        if (std::optional<ParfocalRecord> record = ParseParfocalRecord(text)) {
            Append(std::move(*record));
        }
    }
}

std::vector<std::string> ParfocalRecords::Texts() const {
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        // A record that cannot be stored yields an empty text, which Load drops.
        texts.push_back(FormatParfocalRecord(m_records[i]));
    }
    return texts;
}

void ParfocalRecords::Append(ParfocalRecord record) {
    const bool active = record.active;
    m_records.push_back(std::move(record));
    if (active) {
        // The old flag is cleared while m_activeIndex still points to its record.
        m_records[static_cast<std::size_t>(m_activeIndex)].active = false;
        m_activeIndex = static_cast<int>(m_records.size()) - 1;
    }
}

double ParfocalRecords::ActiveOffset() const {
    return m_records[static_cast<std::size_t>(m_activeIndex)].offset;
}

}  // namespace vexalo
