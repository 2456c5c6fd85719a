#pragma once
// The files a run names, observed before and after it, for the result's
// "files": each by its name as the run used it and its absolute name.

#include "cli/Result.h"

#include <string>
#include <vector>

namespace brennic::cli {

class FileWatch {
public:
    explicit FileWatch(bool enabled) : enabled_(enabled) {}
    void Add(const std::string& role, const std::string& name);
    void Before();
    // Observes every file again; for commands that change nothing the
    // earlier observation stands. Only the first call looks: a run takes
    // it under its lock, and a later call once the run is over keeps it.
    void After(bool changed = true);
    const std::vector<WatchedFile>& Files() const { return entries_; }

private:
    bool enabled_;
    bool observed_ = false;
    bool afterTaken_ = false;
    std::vector<WatchedFile> entries_;
};

} // namespace brennic::cli
