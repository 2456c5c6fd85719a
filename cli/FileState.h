#pragma once
// What a file held at one moment, for the run's result and the audit log.

#include <cstdint>
#include <string>

namespace brennic::cli {

struct FileState {
    bool present = false;
    bool sized = false;     // size is known
    std::uint64_t size = 0;
    std::string sha256;     // empty when the file could not be read
    std::string error;      // why it could not be read, as the user sees it
    bool regular = true;    // false for a device, pipe or folder: never read
};

// Never throws for a file error: a file that is there but cannot be read is
// present with its error. A name under which nothing is found, or an empty
// name, is absent. A device, pipe or folder is present, not regular, with
// the error "Not a regular file." and no size: it is not opened at all, so
// a pipe's data stays for the run that reads it and nothing waits on it.
//
// Hashes are remembered for the life of the process by file identity
// (device, inode, size, modification and change times), so a backup or an
// input that nothing rewrote is read once per run, however many rows name it.
FileState Observe(const std::string& name);

} // namespace brennic::cli
