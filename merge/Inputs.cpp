#include "merge/Inputs.h"

#include "io/EInOutError.h"
#include "merge/Layout.h"

#include <vector>

namespace brennic {

void CheckNames(const OperationInfo& op, const std::string& backup, const std::string& data,
                const std::string& keys)
{
    AboutFile(backup, [&] { CheckNameLength(backup); });
    if (op.dataMessage)
        AboutFile(data, [&] { CheckNameLength(data); });
    if (op.keyMessage)
        AboutFile(keys, [&] { CheckNameLength(keys); });
}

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
        const bool backupOdd = e.ErrorCode() == kNotRegularFile && (!image || image->regular);
        e.SetFile(backupOdd ? backup : firmware);
        throw;
    }
}

void RefuseStrangersBackup(const std::string& firmware, const std::string& backup)
{
    const std::vector<std::uint64_t> strangers = StrangersOnTheWay(backup);
    if (strangers.empty())
        return;
    const std::optional<std::uint64_t> imageOwner = OwnerOf(firmware);
    for (std::uint64_t owner : strangers)
        if (!imageOwner || owner != *imageOwner)
            throw EInOutError(kAccessDenied);
}

Inputs::Inputs(const OperationInfo& op, const std::string& dataName, const std::string& keysName)
{
    if (op.dataMessage)
        AboutFile(dataName, [&] { data.emplace(dataName); });
    if (op.keyMessage)
        AboutFile(keysName, [&] { keys.emplace(keysName); });
    dataFile = dataName;
    keysFile = keysName;
}

const char* SizeMessage(const OperationInfo& op, bool wrongFirmware, InputFile& image,
                        const std::string& imageName, Inputs& inputs)
{
    if (wrongFirmware || AboutFile(imageName, [&] { return image.Size(); }) != ImageSize)
        return op.imageMessage;
    if (inputs.data && AboutFile(inputs.dataFile, [&] { return inputs.data->Size(); }) != DataFileSize)
        return op.dataMessage;
    if (inputs.keys && AboutFile(inputs.keysFile, [&] { return inputs.keys->Size(); }) != KeyFileSize)
        return op.keyMessage;
    return nullptr;
}

} // namespace brennic
