#pragma once
// Every system call of the Windows file layer goes through here and asks the
// fault mechanism (io/Fault.h) first, so that a test can make any single call
// of a run fail; a failed call sets the thread's last error to the number the
// test chose. Each wrapper behaves like the call it is named after. Names
// are UTF-8 and become UTF-16 here, at the call (SystemName(), io/Text.h).

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "io/File.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brennic::sys {

// Every file of ours is opened shared for reading, writing and deleting, so
// that another program's reader neither stops us nor is stopped by us.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD flags = 0,
            DWORD share = kShareAll);
// Opens whatever stands under `name` (folders included) only to look at it
// or flush it: reads its attributes, or with `write` may flush it.
HANDLE OpenToLook(const std::string& name, bool write = false);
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
// Writes at `offset`, wherever the file's position stands.
bool WriteAt(HANDLE file, const void* buf, DWORD count, std::uint64_t offset, DWORD& put);
// Cuts the file to `size` bytes.
bool SetEnd(HANDLE file, std::uint64_t size);
bool Size(HANDLE file, std::uint64_t& size);
bool Identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info);
// Looks whose refusal every caller takes as "the system will not say" and
// goes on without: they are not counted, so that a test's count is of the
// calls whose failure must be noticed.
// GetFileType(); FILE_TYPE_UNKNOWN with the last error set when refused.
DWORD FileType(HANDLE file);
// The full name of the file `file` is open on, every link on the way
// resolved; empty when refused.
std::wstring FinalName(HANDLE file);
// The identity of what stands under `name` now (opened as OpenToLook()
// does); false when nothing does or the system will not say.
bool IdentifyName(const std::string& name, BY_HANDLE_FILE_INFORMATION& info);
// Asks the system to flush the folder `folder`; most systems refuse it to
// anyone but an administrator, so nothing can rest on it.
void AskToFlushFolder(const std::string& folder);
// The reparse data of the link open on `file` (opened with
// FILE_FLAG_OPEN_REPARSE_POINT); false when there is none or it is refused.
bool ReadReparsePoint(HANDLE file, std::vector<unsigned char>& data);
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
// An exclusive lock on the whole file's range, wherever its end moves;
// waits for it. Unlock gives it back.
bool LockWhole(HANDLE file);
bool UnlockWhole(HANDLE file);
// The session's mutex of that name, made when missing; null when refused.
HANDLE NamedMutex(const std::wstring& name);
// Waits up to `ms` for the mutex: WAIT_OBJECT_0 or WAIT_ABANDONED when it
// is ours, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD WaitMutex(HANDLE mutex, DWORD ms);
// Releases a mutex that is ours and closes it; not counted, as nothing can
// be done about a refusal (the mutex is abandoned then, which the next
// waiter takes as released).
void DropMutex(HANDLE mutex, bool owned);
// The names in a folder, "." and ".." left out.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

} // namespace brennic::sys

namespace brennic {

// The HANDLE a FileHandle holds, and back.
inline HANDLE H(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
inline HANDLE H(const FileHandle& file) { return H(file.Get()); }
inline NativeFile AsNative(HANDLE file) { return reinterpret_cast<NativeFile>(file); }

// SystemError() of the thread's last error.
inline EInOutError LastError() { return SystemError(static_cast<int>(::GetLastError())); }

} // namespace brennic
