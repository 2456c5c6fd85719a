#pragma once
// The new content of a file is written to a temporary beside it and only
// then put under the file's name, so the name never shows a partial file.
//
// Where the file system allows it the temporary has no name at all until it
// is complete (a killed process leaves nothing). Elsewhere, and for the short
// moment before a replacing rename, it has a name of the form
// ".brennic-TAG-RANDOM.tmp", TAG standing for the name it will take: SIGINT,
// SIGTERM and SIGHUP remove such a name before the process ends, and
// RemoveStaleTemporaries() clears what a killed process left.

#include "io/File.h"

#include <string>
#include <vector>

namespace brennic {

// How many runs one process may have writing at once (a batch's -j at most)
// with every named temporary of theirs still removed by a signal.
inline constexpr int kMaxParallelRuns = 256;

// True once SIGINT, SIGTERM or SIGHUP has come to end the process (on
// Windows, Ctrl+C or Ctrl+Break while a SignalEndsLater stands): whoever
// starts runs one after another (a batch) starts no more. Once the process
// is about to die of it, no temporary takes a name either, so the signal's
// removal misses none.
bool EndingOnSignal();

// While one stands, the first signal that comes to end the process ends
// only the starting of new work: the temporaries of what runs stay theirs,
// each run ends and removes its own, and the holder says what it must (a
// batch's summary) before the process dies. When it goes, a signal that came
// ends the process as it would have: the default action, so the parent sees
// the real cause (POSIX), or the exit of a Ctrl+C (Windows). A second
// signal ends the process at once, its named temporaries removed. One at a
// time, from the thread that started the work.
class SignalEndsLater {
public:
    SignalEndsLater();
    ~SignalEndsLater();
    SignalEndsLater(const SignalEndsLater&) = delete;
    SignalEndsLater& operator=(const SignalEndsLater&) = delete;

    // The signal that came ("SIGTERM", "Ctrl+C"), empty while none has.
    std::string Came() const;
    // The exit status a shell will see once the process has ended of it
    // (128 + its number on POSIX, as sh shows a death by signal).
    int Exit() const;
};

class TempFile {
public:
    // Creates the temporary in the folder of `target`, readable and writable
    // by the owner only. Throws EInOutError.
    explicit TempFile(const std::string& target);
    // Closes and removes the temporary unless it was published.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // The open temporary, until Publish() closes it.
    NativeFile Native() const { return file_.Get(); }

    // The permission bits the file is to have as the target (POSIX; a
    // Windows file has none). Until it is the target it holds no more of
    // them than 0600 does as well, so that what it holds is shown to no one
    // but its owner while it has a name of its own (a killed process may
    // leave that name behind), nor ever to anyone the target would not show
    // it to; Publish() gives it the rest as it takes the target's name.
    // Throws EInOutError.
    void SetMode(unsigned mode);

    // Puts the flushed temporary under the target's name, replacing what is
    // there, or with `replace` false only where nothing is (false then, and
    // nothing changed). The descriptor is closed before the name changes
    // (a refused close throws EInOutError(1)); the new name is flushed to
    // disk after, since by then the file is in place, and Durable() tells
    // whether the system confirmed that flush. Throws EInOutError for a
    // refused rename or link.
    bool Publish(bool replace);
    // After Publish(): whether the system confirmed that the new name (not
    // only the content) reached the disk.
    bool Durable() const { return durable_; }

private:
    std::string target_;
    std::string folder_;
    std::string name_; // empty while the temporary has no name
    FileHandle file_;
    // Where a signal finds the name to remove (-1: nowhere, as on Windows,
    // where no signal needs it).
    int slot_ = -1;
    // The bits SetMode() asked for, -1 while it was not called.
    int mode_ = -1;
    bool published_ = false;
    bool durable_ = false;
};

// Removes the named temporaries that a killed process of ours left for the
// `targets` (no other file, and none for another name). Call it only while
// no other run can be working on them, i.e. under the firmware's lock.
// Failures are ignored: a leftover costs space, not data.
void RemoveStaleTemporaries(const std::vector<std::string>& targets);

} // namespace brennic
