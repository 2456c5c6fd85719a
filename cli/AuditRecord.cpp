/*
 * Wraps a result in an envelope of schema, time, user, host and program version, and returns it as
 * JSON text for the log.
 */
#include "cli/AuditRecord.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "Version.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace brennic::cli {

namespace {

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second: a count of 1700000000045 leaves 45, which %03d prints as
    // 045.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return text;
}

} // namespace

std::string AuditRecord(const nlohmann::ordered_json& result)
{
    // Looked up at the first record and kept for the process's life; threads arriving together
    // wait for one initialisation.
    static const std::string user = CurrentUser();
    static const std::string host = HostName();
    // The result is copied in, so the trace added below leaves the caller's object unchanged.
    nlohmann::ordered_json record = {{"schema", kJsonSchema},
                                     {"time", UtcNow()},
                                     {"user", user},
                                     {"host", host},
                                     {"program", "brennic-cli"},
                                     {"version", kVersion},
                                     {"result", result}};
    // The same trace as the result that --json prints.
    AddTrace(record["result"]);
    return JsonLine(record);
}

} // namespace brennic::cli
