#pragma once
// The contract between the file layer's shared code (io/*.cpp) and each
// system's half (io/posix, io/win32). Each half defines exactly what this
// header lists: the functions declared here, and the members and functions
// of the public headers named below. Nothing else declares a half's
// functions. Inside the file layer only: everyone else uses the public
// headers.

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/File.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace brennic {

class TempFile;

// ------------------------------------------------------------------- shared
// Defined once, in io/*.cpp, for both halves.

// Small pieces gather here: a 1.7 MB image taken block by block moves in
// seven calls each way; larger buffers cost more in fresh pages than they
// save in calls.
inline constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// How many links FollowLinks walks before it calls the name a loop.
inline constexpr int kMaxLinkHops = 40;

// FNV-1a over a run of characters, each taken as its unsigned value.
template <class Text> std::uint64_t Fnv1a(const Text& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (auto c : text) {
        h ^= static_cast<std::make_unsigned_t<decltype(c)>>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// `name` as its user wrote it, without the folder of a NameBase living on
// this thread; what CheckNameLength counts.
std::string NameAsWritten(const std::string& name);
// A name for a new temporary in `folder` that will become `target`,
// different at each call.
std::string FreshTemporaryName(const std::string& folder, const std::string& target);
// Sleeps for `pause`, then lengthens it for the next turn of a wait loop.
void Pause(std::chrono::milliseconds& pause);

// ------------------------------------------------------------- each half's
// Besides what follows, each half defines, from the public headers:
//   EInOutError.h   SystemError
//   CheckedFile.h   FolderOf, OpenError, MissingFileError,
//                   FollowLinks, InfoOf, NameTaken, OwnerOf,
//                   StrangersOnTheWay, FolderSharedWithOthers, IsLink,
//                   KeptTraits and KeptTraitsDrop
//   TempFile.h      EndingOnSignal, SignalEndsLater, TempFile's constructor,
//                   destructor and Publish(); SetMode() on POSIX only
//   FirmwareLock.h  FirmwareLock::Held, FirmwareLock::Release and
//                   FirmwareLock::Take()
//   AppendFile.h    AppendFile's constructor and Append()
//   Text.h          SystemName, FullSystemName (Windows only)
//   Rename.h        MoveName, FlushFolderOf, NameStands and RemoveFile
// All else a half holds is its own, in its own folder.

// The characters that end a folder's part of a name, and whether names that
// differ only in the case of ASCII letters are one name.
extern const char kSeparators[];
extern const bool kNamesIgnoreCase;
// Whether the system counts a name's length in UTF-16 units (else in
// characters).
extern const bool kNamesInUtf16;

// `name` inside `folder`, as the system writes it.
std::string JoinName(const std::string& folder, const std::string& name);
// Differs from process to process and from moment to moment.
unsigned ProcessSeed();
// Whether two folder names, as given, are one name.
bool SameFolderName(const std::string& a, const std::string& b);
// The names in a folder, "." and ".." left out; false when it cannot be read.
bool ListNames(const std::string& folder, std::vector<std::string>& names);
// Removes the file under `path`; a failure is ignored.
void RemoveName(const std::string& path);

// RefuseUnreplaceable's judgement of `target`, the file `name` leads to:
// what this system knows would keep it from being replaced by name.
void RefuseUnreplaceableTarget(const std::string& name, const std::string& target);

// Closes `file`; false when the system refused (the file is released all
// the same). The one close of every FileHandle.
bool CloseNative(NativeFile file) noexcept;

// Opens the file `name` for reading, never waiting for a writer or a
// device. Throws EInOutError (OpenError's).
FileHandle OpenForReading(const std::string& name);
// From now on, reads of `file` wait for data to come, as a stream is read
// to its end (a pipe whose writer is slow, a terminal). Throws nothing.
void WaitForData(NativeFile file) noexcept;
// A handle of this process's standard input of its own, which closing
// leaves standard input open. Throws EInOutError.
FileHandle DuplicateStandardInput();
// The size of the open file. Throws EInOutError.
std::uint64_t SizeOf(NativeFile file);
// Reads up to `count` bytes; 0 at the end of the file (for a pipe, once its
// writer is gone). Throws EInOutError for a refused read.
std::size_t ReadSome(NativeFile file, void* buf, std::size_t count);
// Writes the first bytes of `data` and says how many it took: 0 when the
// medium takes no more. Throws EInOutError for a refused write.
std::size_t WriteSome(NativeFile file, const void* data, std::size_t count);

// Refuses an existing `target` that would refuse being replaced, and learns
// what its replacement must keep of it (nothing learnt when there is no
// such file). Throws EInOutError.
std::unique_ptr<KeptTraits, KeptTraitsDrop> LearnOldFile(const std::string& target);
// Gives the written temporary what was learnt and flushes it to disk.
// Throws EInOutError.
void FinishNewFile(TempFile& file, const KeptTraits& kept);

// CopyFileWhole's work; may throw EInOutError, which CopyFileWhole turns
// into false.
bool CopyWhole(const std::string& existing, const std::string& newName, bool failIfExists);

} // namespace brennic
