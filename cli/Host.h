#pragma once
// The little that the command line asks of the system beyond the file layer,
// so that another system's build brings its own HostXxx.cpp (with the audit
// log's locked append) and leaves the rest alone.

#include <cstdint>
#include <string>

namespace brennic::cli {

// Who runs the program and on which machine, for the audit log; never
// throws (a number or an empty text where the system has no name).
std::string CurrentUser();
std::string HostName();

// What tells one version of a file from another without reading it: device,
// file number, size and modification and change times.
struct FileIdentity {
    std::uint64_t device = 0, file = 0, size = 0;
    std::int64_t modified = 0, changed = 0; // nanoseconds
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// False when `name` leads to no regular file.
bool IdentifyFile(const std::string& name, FileIdentity& id);

// Whether two names lead to one place: where a file stands or would be made,
// the links of the parts that exist followed (a link to a file still to be
// made leads where the file would be). Compared byte for byte on POSIX,
// regardless of case on Windows. Throws nothing.
bool SamePlace(const std::string& a, const std::string& b);

} // namespace brennic::cli
