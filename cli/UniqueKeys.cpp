#include "cli/UniqueKeys.h"

#include "cli/FileState.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace brennic::cli {

namespace {

using Json = nlohmann::json;

const Json* Member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string Text(const Json& object, const char* key)
{
    const Json* value = Member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The firmware of a record as an absolute name, as far as the record tells.
std::string FirmwareOf(const Json& result, const Json& entry)
{
    // A name that is not UTF-8 is in "path" with U+FFFD, which other names
    // may share; its bytes are in "path_hex". An older record without it
    // never matches such a name: the safe side.
    if (const std::optional<std::string> bytes = BytesOfHex(Text(entry, "path_hex")))
        return *bytes;
    const std::string path = Text(entry, "path");
    if (!path.empty())
        return path;
    const std::string name = Text(entry, "name");
    const std::string folder = Text(result, "working_folder");
    if (folder.empty() || name.empty())
        return name;
    try {
        return TextOf((PathOf(folder) / PathOf(name)).lexically_normal());
    } catch (...) {
        return name;
    }
}

// `what` says what the file is to the pin where it is not the file the row
// names (a backup held in the firmware's place).
std::string PinRefusal(const std::string& file, const std::string& what, const char* column,
                       const std::string& pin)
{
    const FileState state = Observe(file);
    if (state.present && state.sha256 == pin)
        return {};
    const std::string found = !state.present       ? "it is missing"
                              : state.sha256.empty() ? "it cannot be read (" + state.error + ")"
                                                     : "its SHA-256 is " + state.sha256;
    return file + what + " does not hash to its pin: " + found + ", the manifest's " + column +
           " is " + pin + ". Nothing was changed.";
}

} // namespace

std::optional<EarlierWrite> FindEarlierWrite(const std::string& logText,
                                             const std::string& keysSha256,
                                             const std::string& firmware)
{
    std::size_t start = 0;
    while (start < logText.size()) {
        std::size_t end = logText.find('\n', start);
        if (end == std::string::npos)
            end = logText.size();
        const std::string_view line(logText.data() + start, end - start);
        start = end + 1;
        // A torn or foreign line is passed over: the records around it
        // still count.
        const Json record = Json::parse(line, nullptr, false);
        const Json* result = Member(record, "result");
        if (!result)
            continue;
        const std::string op = Text(*result, "operation");
        if ((op != "add-keys" && op != "add-keys-and-settings") ||
            Text(*result, "outcome") != "done")
            continue;
        const Json* files = Member(*result, "files");
        if (!files || !files->is_array())
            continue;
        bool sameKeys = false;
        std::optional<std::string> into;
        for (const Json& entry : *files) {
            const std::string role = Text(entry, "role");
            if (role == "keys") {
                const Json* before = Member(entry, "before");
                sameKeys = sameKeys || (before && Text(*before, "sha256") == keysSha256);
            } else if (role == "firmware" && !into) {
                into = FirmwareOf(*result, entry);
            }
        }
        if (sameKeys && into && *into != firmware)
            return EarlierWrite{Text(record, "time"), *into};
    }
    return std::nullopt;
}

std::string GateRefusal(const RunGate& gate, AuditLog* log, RunRegistry* registry,
                        const RunFiles& run)
{
    const OperationInfo& op = *run.op;
    const std::string& firmware = run.firmware;
    const std::string& keys = run.keys;
    // The firmware pin names the release a unit is built on. Once the unit
    // has the backup its row's operation rebuilds from, that backup is the
    // release and the firmware is the stamped unit: holding the firmware to
    // the pin then would refuse every unit already done, on a resumed batch
    // and on batch --check alike.
    const bool onBackup = !run.backup.empty() && NameTaken(run.backup);
    const std::string& release = onBackup ? run.backup : firmware;
    const std::string releaseIs =
        onBackup ? " (the release " + firmware + " is built on)" : std::string();
    const struct {
        const std::string& pin;
        const std::string& file;
        const std::string what;
        const char* column;
        std::uint64_t size;
    } pins[] = {{gate.firmwarePin, release, releaseIs, "firmware_sha256", ImageSize},
                {gate.dataPin, run.data, "", "data_sha256", DataFileSize},
                {gate.keysPin, keys, "", "keys_sha256", KeyFileSize}};
    for (const auto& p : pins) {
        if (p.pin.empty())
            continue;
        // A file cut short or grown is first of all of the wrong size: the
        // run says so, with the file's size, as it would without a pin, and
        // a file of the wrong size is never written whatever its hash.
        if (const std::optional<FileInfo> info = InfoOf(p.file);
            info && info->regular && info->size != p.size)
            continue;
        if (std::string refusal = PinRefusal(p.file, p.what, p.column, p.pin); !refusal.empty())
            return refusal;
    }

    if (!op.keyMessage || (!registry && (!gate.uniqueKeys || !log)))
        return {};
    // A key file that cannot be read fails the run on its own, unwritten.
    const std::string hash = Observe(keys).sha256;
    if (hash.empty())
        return {};
    // The registry's look comes before the backup is made; the run's own
    // reservation, from the bytes it writes, decides (RegistryWitness).
    if (registry)
        return registry->HeldElsewhere(keys, hash, FirmwareIdOf(firmware));
    std::optional<AuditLog::Hold> local;
    std::optional<AuditLog::Hold>& hold = gate.keepLog ? *gate.keepLog : local;
    std::optional<EarlierWrite> earlier;
    try {
        if (!hold)
            hold.emplace(*log);
        earlier = FindEarlierWrite(hold->Read(), hash, AbsoluteName(firmware));
    } catch (EInOutError& e) {
        e.SetFile(log->Name());
        throw;
    }
    if (!earlier)
        return {};
    return keys + " was already written into " + earlier->firmware + " on " + earlier->time +
           " (log " + log->Name() + "); with --unique-keys a key file goes into one firmware " +
           "only. Nothing was changed.";
}

} // namespace brennic::cli
