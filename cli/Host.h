#pragma once
// The little that the command line asks of the system beyond the file layer,
// so that another system's build brings its own HostXxx.cpp (with the writing
// of lines) and leaves the rest alone.

#include <cstdint>
#include <string>

namespace brennic::cli {

// Who runs the program and on which machine, for the audit log; never
// throws (a number or an empty text where the system has no name).
std::string CurrentUser();
std::string HostName();

// The person behind the run, which differs from CurrentUser() under sudo:
// on POSIX the user sudo names (SUDO_USER) while the effective user is root
// and that user exists, else the login name of the session, else the name
// of the real user (or its number); on Windows the user of the session the
// program runs in. Never throws; empty where the system has no name.
std::string LoginUser();

// The folder the program runs in, absolute; empty where the system cannot
// say. Never throws.
std::string WorkingFolder();

// `name` as an absolute name: joined with the working folder when relative,
// with "." and ".." parts taken out as written (links are not followed, so
// the name is the one the user reached the file by). Never throws; an empty
// name stays empty.
std::string AbsoluteName(const std::string& name);

// Whether two names lead to one place: where a file stands or would be made,
// the links of the parts that exist followed (a link to a file still to be
// made leads where the file would be). Compared byte for byte on POSIX,
// regardless of case on Windows. Throws nothing.
bool SamePlace(const std::string& a, const std::string& b);

// Before threads start that allocate on their own (a batch's workers):
// under a limit on address space (ulimit -v), keeps the C library's
// allocator from setting aside a share of it for each new thread (glibc
// reserves 64 MiB a heap), which would take the room the threads' work
// needs. Elsewhere, and on systems whose allocator does not, it changes
// nothing. Never throws.
void ShareOneHeapUnderAnAddressLimit();

enum class Stream { Out, Error };

// Every line the program writes, status lines, messages, errors, help and
// JSON alike, goes out through here, so that no stream is written two ways.
// `text` is UTF-8 and is written whole: to a console as the characters it
// stands for (Windows' consoles take UTF-16; UTF-8 bytes show right there
// only under a UTF-8 code page, and not even then when they come in
// pieces), to anything else as its very bytes. What is written only
// informs: a closed or full output is ignored and never changes a run.
void WriteText(Stream stream, const std::string& text);

// `line` and its line end ("\n"), in one write.
inline void WriteLine(Stream stream, const std::string& line) { WriteText(stream, line + "\n"); }

} // namespace brennic::cli
