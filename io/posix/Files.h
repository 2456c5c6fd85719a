#pragma once
// What the POSIX half's files share among themselves, beside the seam
// (io/posix/Syscalls.h).

#include "io/File.h"

#include <string>
#include <utility>
#include <vector>

namespace brennic {

// The descriptor a FileHandle holds.
inline int Fd(NativeFile file) { return static_cast<int>(file); }
inline int Fd(const FileHandle& file) { return Fd(file.Get()); }

// Extended attributes (ACLs among them) of a file, as read from one file and
// given to another.
using Attributes = std::vector<std::pair<std::string, std::string>>;
// Throws EInOutError for a refused read; a file system without attributes
// gives none.
Attributes ReadAttributes(int fd);
// Attributes the file system or our rights do not allow are left out (a
// plain user cannot set "trusted." ones); other refusals throw EInOutError.
void WriteAttributes(int fd, const Attributes& attributes);

// Whether a name, once made in `folder`, can never be removed or changed
// there (an append-only or immutable folder); false when the system will
// not say.
bool FolderKeepsEveryName(const std::string& folder);

// Whether a folder of this mode lets others than its owner make or replace
// names in it (its group or everyone may write it, sticky or not).
inline bool SharedMode(unsigned mode) { return (mode & 0022) != 0; }

} // namespace brennic
