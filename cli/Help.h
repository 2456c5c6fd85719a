#pragma once
// What --help prints, made from the commands' rows.

#include <string>

namespace brennic::cli {

struct CommandSpec;

// The whole help: every command's usage lines and overview, the options and
// the exit status.
std::string Usage();

// What COMMAND --help prints: that command's help; without a command, Usage().
std::string HelpFor(const CommandSpec* spec);

} // namespace brennic::cli
