#pragma once
// What the file layer's shared code (io/*.cpp) and each system's half
// (io/posix, io/win32) offer each other. Inside the file layer only: everyone
// else uses its public headers.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace brennic {

class TempFile;

// A 1.7 MB image moves in seven calls each way; larger buffers cost more in
// fresh pages than they save in calls.
inline constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// How many links FollowLinks walks before it calls the name a loop.
inline constexpr int kMaxLinkHops = 40;

#ifdef _WIN32
inline constexpr const char* kSeparators = "/\\:";
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr const char* kSeparators = "/";
inline constexpr bool kNamesIgnoreCase = false;
#endif

// Writes the first bytes of `data` to the temporary and says how many it
// took: 0 when the medium takes no more. Throws EInOutError for a refused
// write.
std::size_t WriteSome(TempFile& file, const unsigned char* data, std::size_t count);

// CopyFileA's work, with the system's calls; may throw EInOutError, which
// CopyFileA turns into false.
bool CopyWhole(const std::string& existing, const std::string& newName, bool failIfExists);

// Shared: `name` as its user wrote it, without the folder of a NameBase
// living on this thread; what CheckNameLength counts.
std::string NameAsWritten(const std::string& name);

// Shared: a name for a new temporary in `folder` that will become `target`,
// different at each call.
std::string FreshTemporaryName(const std::string& folder, const std::string& target);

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

#ifndef _WIN32
// Whether a name, once made in `folder`, can never be removed or changed
// there (an append-only or immutable folder); false when the system will
// not say.
bool FolderKeepsEveryName(const std::string& folder);
#endif

// Shared: sleeps for `pause`, then lengthens it for the next turn of a wait
// loop.
void Pause(std::chrono::milliseconds& pause);

} // namespace brennic
