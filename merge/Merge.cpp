#include "Merge.h"

#include "CheckedFile.h"
#include "FileCopy.h"
#include "Layout.h"
#include "Syscalls.h"

#include <optional>

namespace brennic {

namespace {

// What tells the three operations apart. The texts differ letter for letter
// between them, and users' scripts and habits know them as they are.
struct Operation {
    const char* suffix;
    const char* firstLine;
    const char* imageMessage;
    const char* dataMessage; // nullptr: no data file
    const char* keyMessage;  // nullptr: no key file
    CopyPlan plan;
};

const Operation kAddSettings{
    ".backup", "Делаю BackUp .backup", "Неправильный файл софта", "Неправильный файл данных",
    nullptr, AddSettingsPlan};

const Operation kAddKeys{
    ".backup1", "Делаю BackUp .backup1", "Неправильный файл софта!", nullptr,
    "Неправильный файл ключей!", AddKeysPlan};

const Operation kAddKeysAndSettings{
    ".backup", "Делаю BackUp .backup", "Непрвильный файл софта!", "Неправильный файл данных!",
    "Неправильный файл ключей!", AddKeysAndSettingsPlan};

void RunPlan(CopyPlan plan, InputFile* (&sources)[3], OutputFile& out, StatusLog& log)
{
    unsigned char block[BlockSize];
    for (const CopyStep& step : plan) {
        if (step.status)
            log.Append(step.status);
        InputFile& in = *sources[static_cast<std::size_t>(step.source)];
        std::uint32_t b = step.firstRead;
        for (; b < step.firstWritten; ++b)
            in.Read(block, BlockSize); // dropped
        for (; b <= step.lastWritten; ++b) {
            in.Read(block, BlockSize);
            out.Write(block, BlockSize);
        }
        for (; b <= step.lastRead; ++b)
            in.Read(block, BlockSize); // dropped
    }
}

void Merge(const Operation& op, const std::string& firmware, const std::string& data,
           const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage)
{
    log.Clear();
    log.Append(op.firstLine);

    const std::string backup = firmware + op.suffix;
    // Every name is checked before anything is made, so a refused name leaves
    // no backup behind and never reaches the system shortened.
    CheckNameLength(backup);
    if (op.dataMessage)
        CheckNameLength(data);
    if (op.keyMessage)
        CheckNameLength(keys);

    // A copy that fails is not an error by itself: an existing backup is the
    // reference image, and a missing one is reported when it is opened.
    const bool madeBackup = CopyFileA(firmware, backup, true);

    log.Append("Открываю файлы на чтение");
    InputFile image(backup);
    std::optional<InputFile> dataFile;
    std::optional<InputFile> keyFile;
    if (op.dataMessage)
        dataFile.emplace(data);
    if (op.keyMessage)
        keyFile.emplace(keys);

    if (image.Size() != ImageSize) {
        // A backup of a wrong image would reject every later run on this
        // name, even once a right image is in place; one that was there
        // before this run is the user's and stays.
        if (madeBackup)
            sys::Unlink(backup.c_str());
        showMessage(op.imageMessage);
        return;
    }
    if (dataFile && dataFile->Size() != DataFileSize) {
        showMessage(op.dataMessage);
        return;
    }
    if (keyFile && keyFile->Size() != KeyFileSize) {
        showMessage(op.keyMessage);
        return;
    }

    OutputFile out(firmware);
    InputFile* sources[3] = {&image, dataFile ? &*dataFile : nullptr,
                             keyFile ? &*keyFile : nullptr};
    RunPlan(op.plan, sources, out, log);

    out.Close();
    image.Close();
    if (dataFile)
        dataFile->Close();
    if (keyFile)
        keyFile->Close();
    out.Commit();
    log.Append("Готово!");
}

} // namespace

void AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage)
{
    Merge(kAddSettings, firmware, data, {}, log, showMessage);
}

void AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage)
{
    Merge(kAddKeys, firmware, {}, keys, log, showMessage);
}

void AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage)
{
    Merge(kAddKeysAndSettings, firmware, data, keys, log, showMessage);
}

} // namespace brennic
