#pragma once

#include "cli/CommandLine.h"

namespace brennic::cli {

// What --help prints.
extern const char* const kUsage;

// What COMMAND --help prints: that command's help; without a command the
// whole of kUsage.
const char* HelpFor(Command command, const OperationInfo* operation);

} // namespace brennic::cli
