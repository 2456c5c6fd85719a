#pragma once

namespace brennic::cli {

// What --help prints, and what a wrong usage shows after its reason.
extern const char* const kUsage;

} // namespace brennic::cli
