#include "cli/RegistryRecord.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "io/Text.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brennic::cli {

namespace {

using Json = nlohmann::json;

std::string Text(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text for people: bytes that are not UTF-8 become U+FFFD.
std::string Readable(const std::string& bytes)
{
    return FirstNonUtf8(bytes) == std::string_view::npos ? bytes : Utf8(Wide(bytes));
}

// The record's firmware entry, and its absolute name's bytes.
std::optional<FirmwareId> RecordedFirmware(const Json& result)
{
    const auto files = result.find("files");
    if (files == result.end() || !files->is_array())
        return std::nullopt;
    for (const Json& entry : *files) {
        if (Text(entry, "role") != "firmware")
            continue;
        std::string bytes = Text(entry, "path");
        if (const std::optional<std::string> exact = BytesOfHex(Text(entry, "path_hex")))
            bytes = *exact;
        if (bytes.empty())
            bytes = Text(entry, "name");
        return FirmwareId{bytes, Readable(bytes)};
    }
    return std::nullopt;
}

std::string KeysBefore(const Json& result)
{
    const auto files = result.find("files");
    if (files == result.end() || !files->is_array())
        return {};
    for (const Json& entry : *files) {
        if (Text(entry, "role") != "keys")
            continue;
        const auto before = entry.find("before");
        if (before != entry.end())
            return Text(*before, "sha256");
    }
    return {};
}

} // namespace

FirmwareId FirmwareIdOf(const std::string& firmware)
{
    namespace fs = std::filesystem;
    const fs::path given(std::u8string(firmware.begin(), firmware.end()));
    std::error_code error;
    fs::path real = fs::weakly_canonical(fs::absolute(given, error), error);
    if (error || real.empty())
        real = fs::absolute(given, error).lexically_normal();
#ifdef _WIN32
    const std::u8string text = real.u8string();
    std::string bytes(text.begin(), text.end());
#else
    std::string bytes = real.native();
#endif
    return FirmwareId{bytes, Readable(bytes)};
}

std::string StationName()
{
    if (const char* station = std::getenv("BRENNIC_STATION"); station && *station)
        return station;
    return HostName();
}

std::optional<registry::RunRecord> RunRecordOf(const std::string& auditLine,
                                               const std::string& station,
                                               const std::optional<FirmwareId>& firmware)
{
    const Json record = Json::parse(auditLine, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto result = record.find("result");
    if (result == record.end() || !result->is_object() || Text(*result, "operation").empty())
        return std::nullopt;
    registry::RunRecord run;
    run.time = Text(record, "time");
    run.operation = Text(*result, "operation");
    run.outcome = Text(*result, "outcome");
    const auto exit = result->find("exit");
    run.exit = exit != result->end() && exit->is_number_integer() ? exit->get<int>() : 0;
    const std::optional<FirmwareId> id = firmware ? firmware : RecordedFirmware(*result);
    if (id) {
        run.firmware = id->bytes;
        run.firmwareName = id->name;
    }
    run.keySha256 = KeysBefore(*result);
    run.unit = Text(*result, "unit");
    if (run.unit.empty())
        run.unit = run.firmwareName;
    run.station = station.empty() ? Text(record, "host") : station;
    run.user = Text(record, "user");
    run.batch = Text(*result, "batch_id");
    run.record = auditLine;
    return run;
}

std::optional<KeyWrite> KeyWriteOf(const std::string& auditLine)
{
    const Json record = Json::parse(auditLine, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto result = record.find("result");
    if (result == record.end() || !result->is_object())
        return std::nullopt;
    const std::string op = Text(*result, "operation");
    if ((op != "add-keys" && op != "add-keys-and-settings") || Text(*result, "outcome") != "done")
        return std::nullopt;
    std::string key = KeysBefore(*result);
    std::optional<FirmwareId> firmware = RecordedFirmware(*result);
    if (key.empty() || !firmware)
        return std::nullopt;
    return KeyWrite{std::move(key), std::move(*firmware)};
}

} // namespace brennic::cli
