#include "cli/FileWatch.h"

namespace brennic::cli {

void FileWatch::Add(const std::string& role, const std::string& name)
{
    if (enabled_)
        entries_.push_back({role, name, {}, {}});
}

void FileWatch::Before()
{
    observed_ = true;
    for (WatchedFile& e : entries_)
        e.before = Observe(e.name);
}

void FileWatch::After(bool changed)
{
    if (afterTaken_)
        return;
    if (!observed_)
        Before(); // a run that ended before it could look
    for (WatchedFile& e : entries_)
        e.after = changed ? Observe(e.name) : e.before;
    afterTaken_ = true;
}

} // namespace brennic::cli
