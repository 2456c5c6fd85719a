#pragma once
// The one place results become JSON: the line --json prints for a result,
// a summary or a status line, and the record --log appends. Nothing here
// decides anything; it writes out what the typed result holds.

#include "cli/Result.h"
#include "registry/KeyRegistry.h"

#include <optional>
#include <string>

namespace brennic::cli {

// A result or summary as one JSON line, with where and by whom it ran
// (working folder, login and effective user) at its end; `withTrace` false
// leaves those out, for a program too short of memory to look them up.
// Bytes of names that are not UTF-8 are written as U+FFFD.
std::string ResultLine(const Result& result, bool withTrace = true);

// A status line of a run (a batch row's, with its number) as a JSON line.
std::string StatusLine(const std::string& text, std::optional<int> row);

// A run the key registry holds, as one JSON line: its fields and the audit
// record it was taken from.
std::string RunLine(const registry::RunRecord& run);

// Who holds a key, as one JSON line.
std::string HolderLine(const registry::KeyHolder& holder);

// The audit record of one result or summary: time (UTC), user (the
// effective one), host, program, version, and the result with its trace.
std::string AuditRecord(const Result& result);

// Now, as the audit log writes its times: UTC, to the millisecond.
std::string UtcNow();

} // namespace brennic::cli
