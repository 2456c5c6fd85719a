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
    for (const Entry& e : entries_)
        files.push_back({{"role", e.role},
                         {"name", e.name},
                         {"path", AbsolutePath(e.name)},
                         {"before", cli::ToJson(e.before)},
                         {"after", cli::ToJson(e.after)}});
    return files;
}

} // namespace brennic::cli
