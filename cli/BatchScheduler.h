#pragma once
// The order a batch's rows run in: rows on one firmware one after another,
// in manifest order, up to N rows at once, the earliest ready row first.

#include "cli/BatchManifest.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace brennic::cli {

// A row's exit code where it never ran (a signal came first).
inline constexpr int kNotRun = -1;

// Each row tied to the next on its firmware, however the names of that
// firmware are spelled.
struct RowChains {
    std::vector<bool> first; // no earlier row on the same firmware
    std::vector<int> next;   // the next row on it; -1 for none
};
RowChains ChainsOf(const std::vector<BatchRow>& rows);

// Runs every row (by its index), up to `jobs` at once and each chain in its
// order; returns each row's exit code, kNotRun for a row that never
// started. `runRow` must not throw. Where the system starts fewer threads
// than asked, the rows run on those there are, and `shortOfThreads` hears
// how many started of how many were wanted.
std::vector<int> RunRows(const RowChains& chains, int jobs, const std::function<int(std::size_t)>& runRow,
                         const std::function<void(std::size_t started, std::size_t wanted)>& shortOfThreads);

} // namespace brennic::cli
