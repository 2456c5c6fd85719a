#include "cli/RegistryRecord.h"

#include "cli/Host.h"
#include "cli/KeyLogIndex.h"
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

// The record's firmware as its bytes and as text for people.
std::optional<FirmwareId> FirmwareOfRecord(const Json& result)
{
    std::string bytes = RecordedFirmware(result);
    if (bytes.empty())
        return std::nullopt;
    std::string name = Readable(bytes);
    return FirmwareId{std::move(bytes), std::move(name)};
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
    const std::optional<FirmwareId> id = firmware ? firmware : FirmwareOfRecord(*result);
    if (id) {
        run.firmware = id->bytes;
        run.firmwareName = id->name;
    }
    run.keySha256 = RecordedKeys(*result);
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
    if (!IsKeyWrite(*result))
        return std::nullopt;
    std::string key = RecordedKeys(*result);
    std::optional<FirmwareId> firmware = FirmwareOfRecord(*result);
    if (key.empty() || !firmware)
        return std::nullopt;
    return KeyWrite{std::move(key), std::move(*firmware)};
}

} // namespace brennic::cli
