#pragma once
// The record that --log appends for each result.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace brennic::cli {

// The audit record of one result: time (UTC), user, host, program, version.
std::string AuditRecord(const nlohmann::ordered_json& result);

} // namespace brennic::cli
