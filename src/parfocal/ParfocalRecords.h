#pragma once

#include <string>
#include <vector>

#include "parfocal/ParfocalRecord.h"

namespace vexalo {

// The parfocal filters in list order. Record 0 is fixed: "Parfocal not used" with offset 0.0,
// standing for no correction; it is never stored. Exactly one record is active.
class ParfocalRecords {
public:
    ParfocalRecords();

    // Back to the single fixed record, active.
    void Reset();
    // Reset, then one record per stored text in order; texts that are not sound records are
    // dropped. When several texts are marked active the last one wins.
    void Load(const std::vector<std::string>& texts);
    // The stored texts of the records 1, 2, ... (record 0 is never stored).
    std::vector<std::string> Texts() const;

    // Appends a record; when it is active it becomes the active record.
    void Append(ParfocalRecord record);

    const std::vector<ParfocalRecord>& Records() const { return m_records; }
    int ActiveIndex() const { return m_activeIndex; }
    // The active record's offset in pixels.
    double ActiveOffset() const;

private:
    std::vector<ParfocalRecord> m_records;
    int m_activeIndex = 0;
};

// The name of the fixed record 0.
std::string ParfocalNotUsedName();

}  // namespace vexalo
