#pragma once
// What a run that an exception ended tells, and how a failure names its file.

#include "cli/Result.h"

#include <optional>
#include <string>

namespace brennic::cli {

// By the kind of the exception: a file error is "failed" (exit 2) and keeps
// its code; anything else, running out of memory among them, is
// "internal-error" (exit 70). The text is the exception's, with the error
// box's full stop. Every front end of the command line ends its runs through
// this, so that their exit codes agree. Only from inside an exception
// handler: it looks at the exception in hand.
struct Failure {
    Conclusion conclusion;
    int exit;
    std::string error;
    std::optional<int> code;
    std::string reason; // why, where the file layer knows more than the text
    std::string file;   // the file it is about, when known
};
Failure CurrentFailure();

// An error line that names its file: "brennic-cli: FILE: TEXT", or
// "brennic-cli: TEXT" when no file is known.
std::string ErrorLine(const std::string& file, const std::string& text);

// Why a name that the system called invalid is so, when the reason is
// plainly that its folder is missing: "the folder X does not exist"; else
// empty.
std::string MissingFolderReason(const std::string& file);

} // namespace brennic::cli
