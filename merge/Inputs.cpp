#include "merge/Inputs.h"

#include "io/EInOutError.h"
#include "merge/Layout.h"

#include <vector>

namespace brennic {

void CheckNames(const OperationInfo& op, const std::string& backup, const std::string& data,
                const std::string& keys)
{
    CheckNameLength(backup);
    if (op.dataMessage)
        CheckNameLength(data);
    if (op.keyMessage)
        CheckNameLength(keys);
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
        data.emplace(dataName);
    if (op.keyMessage)
        keys.emplace(keysName);
}

const char* SizeMessage(const OperationInfo& op, bool wrongFirmware, InputFile& image,
                        Inputs& inputs)
{
    if (wrongFirmware || image.Size() != ImageSize)
        return op.imageMessage;
    if (inputs.data && inputs.data->Size() != DataFileSize)
        return op.dataMessage;
    if (inputs.keys && inputs.keys->Size() != KeyFileSize)
        return op.keyMessage;
    return nullptr;
}

} // namespace brennic
