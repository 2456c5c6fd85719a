// A stand-in for the merge core, for the window's tests on Windows while the
// Windows file layer is not in this tree. It keeps the core's outward
// behaviour that the window shows (status lines, the size messages, an
// EInOutError for a file that is not there) and writes nothing. Never part
// of a shipped program.

#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "merge/Merge.h"
#include "merge/Texts.h"

#include <filesystem>
#include <system_error>

namespace brennic {

namespace {

std::uintmax_t SizeOf(const std::string& name)
{
    if (name.empty())
        throw EInOutError(kInvalidHandle);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(name), error);
    if (error)
        throw EInOutError(kFileNotFound);
    return size;
}

struct Input {
    const std::string& name;
    std::uintmax_t size;
    const char* wrongSize;
};

void Run(const std::string& firmware, std::initializer_list<Input> inputs, const char* backup,
         const char* wrongImage, std::initializer_list<const char*> steps, StatusLog& log,
         const ShowMessageFn& showMessage)
{
    log.Clear();
    log.Append(backup);
    log.Append(texts::kOpening);
    if (SizeOf(firmware) != ImageSize) {
        showMessage(wrongImage);
        return;
    }
    for (const Input& input : inputs) {
        if (SizeOf(input.name) != input.size) {
            showMessage(input.wrongSize);
            return;
        }
    }
    for (const char* step : steps)
        log.Append(step);
    log.Append(texts::kDone);
}

} // namespace

void AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage)
{
    Run(firmware, {{data, DataFileSize, texts::kWrongDataSettings}}, texts::kBackingUpSettings,
        texts::kWrongImageSettings, {texts::kAddingSettings}, log, showMessage);
}

void AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage)
{
    Run(firmware, {{keys, KeyFileSize, texts::kWrongKeys}}, texts::kBackingUpKeys,
        texts::kWrongImageKeys, {texts::kAddingKeys}, log, showMessage);
}

void AddKeysAndSettings(const std::string& firmware, const std::string& data, const std::string& keys,
                        StatusLog& log, const ShowMessageFn& showMessage)
{
    Run(firmware,
        {{data, DataFileSize, texts::kWrongDataBoth}, {keys, KeyFileSize, texts::kWrongKeys}},
        texts::kBackingUpSettings, texts::kWrongImageBoth, {texts::kAddingKeys, texts::kAddingSettings},
        log, showMessage);
}

} // namespace brennic
