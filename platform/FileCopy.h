#pragma once

#include <string>

namespace brennic {

// Copies the file `existing` to `newName`. With `failIfExists`, a file (or
// link) already under `newName` is never touched and the copy fails.
// The copy is made under a temporary name beside `newName`, flushed to disk
// and only then given its name, so `newName` never holds a partial copy; it
// keeps the source's permission bits. Reports failure by returning false and
// never throws for a file error.
bool CopyFileA(const std::string& existing, const std::string& newName, bool failIfExists);

} // namespace brennic
