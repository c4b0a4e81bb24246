#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace vexalo {

// Runs body(firstRow, endRow) over the rows [0, rows) in contiguous bands, one band per
// hardware thread, or on the calling thread alone when the work is small. Every row must be
// computed independently of the others, so the result never depends on the number of bands.
template <class Body>
void ForEachRowBand(int rows, std::size_t valuesPerRow, Body body) {
    constexpr std::size_t kSmallWork = std::size_t{1} << 20;
    const unsigned hardware = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const auto work = static_cast<std::size_t>(std::max(rows, 0)) * valuesPerRow;
    const int bands =
        work < kSmallWork
            ? 1
            : static_cast<int>(std::min<unsigned>(hardware, static_cast<unsigned>(rows)));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(bands - 1));
    const int step = (rows + bands - 1) / bands;
    for (int first = step; first < rows; first += step) {
        threads.emplace_back(body, first, std::min(rows, first + step));
    }
    body(0, std::min(rows, step));
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Runs body(first, end) over the values [0, count) of a flat array in contiguous ranges, for
// work where every value is computed on its own (copies, scaling, replacing).
template <class Body>
void ForEachValueRange(std::size_t count, Body body) {
    constexpr std::size_t kValuesPerRow = 4096;
    const auto rows = static_cast<int>((count + kValuesPerRow - 1) / kValuesPerRow);
    ForEachRowBand(rows, kValuesPerRow, [&](int firstRow, int endRow) {
        const std::size_t first = static_cast<std::size_t>(firstRow) * kValuesPerRow;
        body(first, std::min(count, static_cast<std::size_t>(endRow) * kValuesPerRow));
    });
}

}  // namespace vexalo
