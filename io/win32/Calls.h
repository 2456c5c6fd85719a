#pragma once
// Every system call of the Windows file layer goes through here and asks the
// fault mechanism (io/Fault.h) first, so that a test can make any single call
// of a run fail; a failed call sets the thread's last error to the number the
// test chose. Each wrapper behaves like the call it is named after. Names
// are UTF-8 and become UTF-16 here, at the call.

#include "io/EInOutError.h"
#include "io/Fault.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brennic::sys {

// UTF-16 for the system. A name that is not UTF-8 is taken to be in the
// ANSI code page, as 8-bit names always were. A name whose full path would
// pass the system's limit gets the long-path prefix, so it reaches the
// system whole rather than shortened or refused for its length.
std::wstring Wide(const std::string& name);
std::string Utf8(const std::wstring& text);
// The full path of `name` in UTF-16 (long-path prefixed where needed).
std::wstring FullPath(const std::string& name);

// Every file of ours is opened shared for reading, writing and deleting, so
// that another program's reader neither stops us nor is stopped by us.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD flags = 0,
            DWORD share = kShareAll);
// Whether a refusal may pass by itself: virus scanners and indexers open a
// freshly written file for a moment, and the system refuses it meanwhile
// (a sharing or lock violation, a denied access, a replaced file that cannot
// be removed yet).
bool MayPass(DWORD err);
// How long a refusal that may pass is tried again before it is reported.
inline constexpr DWORD kPatienceMs = 2000;
// Open() tried again while the refusal may pass, up to kPatienceMs. A denied
// access to a file marked read-only, or to a folder, is reported at once:
// it will not pass.
HANDLE OpenPatiently(const std::string& name, DWORD access, DWORD disposition, DWORD flags = 0);
// `got` is 0 at the end of the file (or when a test shortens the call).
bool Read(HANDLE file, void* buf, DWORD count, DWORD& got);
bool Write(HANDLE file, const void* buf, DWORD count, DWORD& put);
bool Size(HANDLE file, std::uint64_t& size);
bool Identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info);
bool Flush(HANDLE file);
// Sets or clears delete-on-close on an open file.
bool MarkForDeletion(HANDLE file, bool on);
bool SetAttributes(HANDLE file, DWORD attributes);
// A refused close has still released the handle; the wrapper keeps that true
// when a test refuses it.
bool Close(HANDLE file);
bool Delete(const std::string& name);
// Puts `from` under the name `to`, which must exist: keeps the old file's
// attributes and security descriptor. Tried again as OpenPatiently() is.
bool Replace(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing what is there or only where nothing is
// (ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS then); written through. Tried
// again as OpenPatiently() is.
bool Move(const std::string& from, const std::string& to, bool replace);
// INVALID_FILE_ATTRIBUTES when refused.
DWORD Attributes(const std::string& name);
// LockFileEx on one byte far beyond any image, so the lock stands aside from
// every read and write of the file; never waits.
bool Lock(HANDLE file);
// The names in a folder, "." and ".." left out.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

} // namespace brennic::sys

namespace brennic {

// Maps a Windows error code onto ours: 2 to 6 pass through as they are, a
// full disk (112, 39) is 101, every other code keeps its number in its text.
EInOutError FromSystem(DWORD err);

} // namespace brennic
