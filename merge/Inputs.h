#pragma once
// What a run of an operation does with its names and inputs before it writes
// anything, in the operation's own order. The operations (Merge.cpp) and
// `check` (Inspect.cpp) both go through here, so that check refuses just
// what the operation would, with the same message or the same error.

#include "io/CheckedFile.h"
#include "merge/Operations.h"

#include <optional>
#include <string>

namespace brennic {

// Refuses a name that the system would shorten, before anything is opened or
// made: the backup's (the firmware's, lengthened) and those of the inputs
// `op` takes. Throws EInOutError.
void CheckNames(const OperationInfo& op, const std::string& backup, const std::string& data,
                const std::string& keys);

// Refuses, with EInOutError(5), a backup that another user may have put
// beside the firmware (see StrangersOnTheWay): it would become the image
// every run of its family rebuilds from. The firmware's own owner is no
// stranger to it, since whoever may write the firmware decides its content
// anyway; a backup that a run made of another user's image belongs to that
// user.
void RefuseStrangersBackup(const std::string& firmware, const std::string& backup);

// The data and key files that `op` takes, opened in that order once its
// source image is open. Throws EInOutError.
struct Inputs {
    Inputs(const OperationInfo& op, const std::string& dataName, const std::string& keysName);
    std::optional<InputFile> data, keys;
    std::string dataFile, keysFile;
};

// The size message of `op` for these files, or nullptr when each has its
// size. A firmware of the wrong size, opened in its backup's place
// (`wrongFirmware`), gets the image message without its size being taken
// again. Throws EInOutError.
const char* SizeMessage(const OperationInfo& op, bool wrongFirmware, InputFile& image,
                        const std::string& imageName, Inputs& inputs);

// RefuseOddFiles, with the error naming the odd one of the two.
void RefuseOddPair(const std::string& firmware, const std::string& backup);

} // namespace brennic
