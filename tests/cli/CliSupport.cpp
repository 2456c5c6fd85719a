/*
 * Takes the tool's JSON output apart for the tests, by file entry or by line.
 */
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace brennic::test {

nlohmann::json File(const nlohmann::json& result, const std::string& name)
{
    for (const nlohmann::json& f : result["files"])
        if (f["name"] == name)
            return f;
    // This does not stop the test; the caller goes on with a null value.
    ADD_FAILURE() << "no file " << name << " in " << result.dump();
    return nlohmann::json();
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no line, but a blank line throws.
    while (std::getline(in, line))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

} // namespace brennic::test
