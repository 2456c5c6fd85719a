#pragma once
// Work that changes several files together: each new file is written whole
// under a name of its own first, then the names move, one step each, never
// onto a name that is taken. A step that fails leaves every file under some
// name; the caller records which steps are due so that they can be finished.

#include <cstddef>
#include <string>

namespace brennic {

// Writes `size` bytes as the whole file `name`, flushed to disk before it
// takes the name (a file already there is replaced in one step), with the
// permission bits, owner and attributes of the existing file `like` (the
// system's defaults when `like` is empty or names nothing). Names are not
// followed: `name` itself becomes the new file. Throws EInOutError.
void WriteNewFile(const std::string& name, const void* bytes, std::size_t size,
                  const std::string& like);

// Gives the file under `from` the name `to`, only while nothing stands under
// `to`: false then, and nothing changed. The name moves, not what a link
// leads to. Throws EInOutError for any other refusal, `from` unchanged.
bool MoveName(const std::string& from, const std::string& to);

// Asks for the names in `folder` to reach the disk; false when the system
// did not confirm it. Windows writes each move through already.
bool FlushFolder(const std::string& folder);

// Whether anything stands under the name itself (a link not followed).
// Unlike NameTaken, a look the system refuses is an error: throws
// EInOutError, so that a refusal never passes for a file that stands.
bool NameStands(const std::string& name);

// Removes the file under `name`; nothing there is no failure. Throws
// EInOutError.
void RemoveFile(const std::string& name);

} // namespace brennic
