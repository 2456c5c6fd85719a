/*
 * Opens the input files an operation takes, reports the first file of the wrong size with that
 * operation's own message, and settles which of two names an odd-file error is about. Sizes are
 * tested image first, then data, then keys, so that order decides the message.
 */
#include "merge/Inputs.h"

#include "io/EInOutError.h"
#include "merge/Layout.h"

#include <optional>
#include <vector>

namespace brennic {

void RefuseOddPair(const std::string& firmware, const std::string& backup)
{
    try {
        RefuseOddFiles(firmware, backup);
    } catch (EInOutError& e) {
        std::optional<FileInfo> image;
        try {
            image = InfoOf(firmware);
        } catch (const EInOutError&) {
        }
        // The backup is blamed only for a not-regular error while the firmware is regular or
        // absent; a firmware lookup that throws counts as absent.
        const bool backupOdd = e.ErrorCode() == kNotRegularFile && (!image || image->regular);
        e.SetFile(backupOdd ? backup : firmware);
        throw;
    }
}

Inputs::Inputs(const OperationInfo& op, const std::string& dataName, const std::string& keysName)
{
    if (op.dataMessage)
        data.emplace(dataName);
    if (op.keyMessage)
        keys.emplace(keysName);
    dataFile = dataName;
    keysFile = keysName;
}

std::optional<WrongSize> SizeMessage(const OperationInfo& op, bool wrongFirmware, InputFile& image,
                                     const std::string& imageName, Inputs& inputs)
{
    if (wrongFirmware || image.Size() != ImageSize)
        return WrongSize{op.imageMessage, imageName, ImageSize};
    if (inputs.data && inputs.data->Size() != DataFileSize)
        return WrongSize{op.dataMessage, inputs.dataFile, DataFileSize};
    if (inputs.keys && inputs.keys->Size() != KeyFileSize)
        return WrongSize{op.keyMessage, inputs.keysFile, KeyFileSize};
    return std::nullopt;
}

} // namespace brennic
