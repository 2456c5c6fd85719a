#pragma once
// What a run of an operation does with its inputs before it writes anything,
// in the operation's own order. The operations (Merge.cpp) and `check`
// (Inspect.cpp) both go through here, so that check answers just what the
// operation would, with the same message or the same error.

#include "io/CheckedFile.h"
#include "merge/Operations.h"

#include <optional>
#include <string>

namespace brennic {

// The data and key files that `op` takes, opened in that order once its
// source image is open. Throws EInOutError.
struct Inputs {
    Inputs(const OperationInfo& op, const std::string& dataName, const std::string& keysName);
    std::optional<InputFile> data, keys;
    std::string dataFile, keysFile;
};

// A size message, the file it is about and the size that file must have.
struct WrongSize {
    const char* message;
    std::string file;
    std::uint64_t expected;
};

// The size message of `op` for these files, or nullopt when each has its
// size. A firmware of the wrong size, opened in its backup's place
// (`wrongFirmware`), gets the image message without its size being taken
// again. Throws EInOutError.
std::optional<WrongSize> SizeMessage(const OperationInfo& op, bool wrongFirmware, InputFile& image,
                                     const std::string& imageName, Inputs& inputs);

// RefuseOddFiles, with the error naming the odd one of the two.
void RefuseOddPair(const std::string& firmware, const std::string& backup);

} // namespace brennic
