#pragma once
// Work that changes several files together: each new file is written whole
// under a name of its own first, then the names move, one step each, never
// onto a name that is taken. A step that fails leaves every file under some
// name; the caller records which steps are due so that they can be finished.

#include "io/CheckedFile.h"

#include <cstddef>
#include <memory>
#include <string>

namespace brennic {

class TempFile;

// A new file written in pieces under a temporary name, then flushed to disk
// and given the name `name` in one step by Publish() (a file already there is
// replaced), with the permission bits, owner and attributes of the existing
// file `like` (the system's defaults when `like` is empty or names nothing).
// Names are not followed: `name` itself becomes the new file. Destroyed
// before Publish(), it leaves nothing behind. Throws EInOutError, naming
// `name`.
class NewFile {
public:
    NewFile(const std::string& name, const std::string& like);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(const void* bytes, std::size_t size);
    void Publish();

private:
    void WriteAll(const void* bytes, std::size_t size);

    std::string name_;
    std::unique_ptr<KeptTraits, KeptTraitsDrop> kept_;
    std::unique_ptr<TempFile> file_;
};

// `size` bytes as the whole file `name`, as a NewFile written at once.
void WriteNewFile(const std::string& name, const void* bytes, std::size_t size,
                  const std::string& like);

// Gives the file under `from` the name `to`, only while nothing stands under
// `to`: false then, and nothing changed. The name moves, not what a link
// leads to. Throws EInOutError for any other refusal, `from` unchanged.
bool MoveName(const std::string& from, const std::string& to);

// Asks for the names in the folder that holds `name` to reach the disk, as
// a published NewFile's are: by the folder's own flush, or, where the folder
// cannot be opened (it may be written but not listed) or will not flush, by
// the flush of the whole file system that holds the file `name` (a link
// there is not followed). False when the system confirmed neither. Windows
// writes each move through already.
bool FlushFolderOf(const std::string& name);

// Whether anything stands under the name itself (a link not followed).
// Unlike NameTaken, a look the system refuses is an error: throws
// EInOutError naming `name`, so that a refusal never passes for a file that
// stands.
bool NameStands(const std::string& name);

// Removes the file under `name`; nothing there is no failure. Throws
// EInOutError, naming `name`.
void RemoveFile(const std::string& name);

} // namespace brennic
