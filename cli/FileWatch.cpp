#include "cli/FileWatch.h"

#include "cli/Output.h"

#include <nlohmann/json.hpp>

namespace brennic::cli {

void FileWatch::Add(const std::string& role, const std::string& name)
{
    if (enabled_)
        entries_.push_back({role, name, {}, {}});
}

void FileWatch::Before()
{
    observed_ = true;
    for (Entry& e : entries_)
        e.before = Observe(e.name);
}

void FileWatch::After(bool changed)
{
    if (afterTaken_)
        return;
    if (!observed_)
        Before(); // a run that ended before it could look
    for (Entry& e : entries_)
        e.after = changed ? Observe(e.name) : e.before;
    afterTaken_ = true;
}

nlohmann::ordered_json FileWatch::ToJson() const
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const Entry& e : entries_) {
        nlohmann::ordered_json entry = {
            {"role", e.role}, {"name", e.name}, {"path", AbsolutePath(e.name)}};
        // The record's path is how --unique-keys knows a firmware again: it
        // must hold the very bytes of the name.
        if (entry["path"].is_string())
            if (const std::string hex = HexOfNonUtf8(entry["path"].get<std::string>());
                !hex.empty())
                entry["path_hex"] = hex;
        entry["before"] = cli::ToJson(e.before);
        entry["after"] = cli::ToJson(e.after);
        files.push_back(std::move(entry));
    }
    return files;
}

} // namespace brennic::cli
