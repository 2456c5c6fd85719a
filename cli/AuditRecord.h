#pragma once
// The record that --log appends for each result.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace brennic::cli {

// The audit record of one result: time (UTC), user (the effective one),
// host, program, version, and the result with its trace (AddTrace).
std::string AuditRecord(const nlohmann::ordered_json& result);

} // namespace brennic::cli
