#pragma once
// A file that whole records are added to at its end, by several processes
// at once (a log): no record lands inside another, and none is left torn.

#include "io/File.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brennic {

class AppendFile {
public:
    // Opens `name` for appending, creating it when missing; a file it
    // creates has its name flushed to disk with its folder before anything
    // is appended (on Windows each record's flush carries it), and where
    // the system confirms no such flush it is removed again and the error
    // thrown. Throws EInOutError when it cannot be opened, and code 5 for
    // anything but a regular file. In a folder that others may write in
    // (/tmp, a group's folder: FolderSharedWithOthers) no link is followed,
    // and a file that belongs neither to this process's user nor to the
    // folder's owner is refused with code 5: another user may have put it
    // there to be written into.
    explicit AppendFile(const std::string& name);

    // Appends `record` at the end under an exclusive lock on the file, which
    // every AppendFile of it takes, then flushes it to disk. A record that
    // cannot be written whole is taken back out. A file that ends inside a
    // line (a record cut short) gets a line break first, so the record
    // starts a line of its own; returns whether it did. Throws
    // EInOutError. One thread at a time.
    bool Append(std::string_view record);

    // The same exclusive lock, held across several steps (reading what the
    // file holds, deciding, appending) until Unlock(); Append() then writes
    // under it. Lock() throws EInOutError; Unlock() never throws (a refused
    // unlock leaves the lock to the file's close).
    void Lock();
    void Unlock() noexcept;

    // The file as it stands from byte `offset` to its end (all of it from
    // 0), for a reader that holds the lock: a reader that keeps its place
    // reads only what was appended since. Throws EInOutError, code 5 when
    // the file was opened for writing only (its permissions let this
    // process write it but not read it).
    std::string ReadFrom(std::uint64_t offset);
    std::string ReadAll() { return ReadFrom(0); }

    // Throws EInOutError(1) when the system refuses the close.
    void Close() { file_.Close(); }

private:
    FileHandle file_;
    bool readable_ = false;
    bool locked_ = false;
};

} // namespace brennic
