#pragma once

#include <string>

namespace brennic {

// Copies the file `existing` to `newName`. With `failIfExists`, a file (or
// link) already under `newName` is never touched and the copy fails.
// The copy is written unseen beside `newName`, flushed to disk and only then
// given its name, so `newName` never holds a partial copy; it keeps the
// source's permission bits, extended attributes and, where allowed, owner
// and group. Only a regular file is copied, and its open never waits (a
// pipe with no writer fails at once). Reports failure by returning false and
// never throws for a file error.
bool CopyFileWhole(const std::string& existing, const std::string& newName, bool failIfExists);

} // namespace brennic
