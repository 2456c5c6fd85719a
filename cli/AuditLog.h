#pragma once
// The audit log that --log appends to: one JSON line per record.

#include "cli/KeyLogIndex.h"
#include "io/AppendFile.h"

#include <mutex>
#include <string>

namespace brennic::cli {

class AuditLog {
public:
    // Opens `path` for appending, creating it when missing, before the run
    // changes anything. Throws EInOutError when it cannot be opened. In a
    // sticky folder that others may write in (such as /tmp) no link is
    // followed, and a file that belongs neither to this process's user nor
    // to the folder's owner is refused with code 5: another user may have
    // put it there for the log to write into.
    explicit AuditLog(const std::string& path);
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // Appends `line` and a line break as one write under an exclusive lock
    // on the file, then flushes it to disk, so neither other processes nor
    // other threads of this one can land a record inside it. A record that
    // cannot be written whole is taken back out. Returns whether the log
    // ended inside a line (a record cut short), which the new record then
    // follows on a line of its own. Throws EInOutError.
    bool Append(const std::string& line);
    // Whether any append since the last call found the log ended inside a
    // line: a run appends more than its record (the log form's
    // reservation), and says so once.
    bool TakeTorn();

    // The name the log was opened by.
    const std::string& Name() const { return name_; }

    // The lock of every append, held from a look at the records to the
    // append of the run's own, so that no other run, of this process or
    // another, adds a record in between. The thread that holds it appends
    // through Append() as ever; every other waits.
    class Hold {
    public:
        explicit Hold(AuditLog& log); // waits; throws EInOutError
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Every record as it stands. Throws EInOutError.
        std::string Read();
        // What the log says of key files, with what was appended since the
        // last look read in. Throws EInOutError.
        KeyLogIndex& Index();

    private:
        AuditLog& log_;
        std::unique_lock<std::recursive_mutex> threads_;
    };

private:
    std::string name_;
    AppendFile file_;
    KeyLogIndex index_; // fed under the lock
    bool torn_ = false;
    // Recursive: the thread that holds the log appends under its Hold.
    std::recursive_mutex mutex_;
};

} // namespace brennic::cli
