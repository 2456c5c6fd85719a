#pragma once
// Checked file routines. Every failure throws EInOutError and leaves the
// object safe to destroy; destructors never throw, explicit Close() does.
//
// Each object knows the name it was given and puts it on every error it
// raises (EInOutError::File()), so callers need not say which file failed.
//
// Callers may move data in pieces as small as they like: both classes keep a
// large buffer, so a whole image costs a handful of system calls. Pieces of
// kDirectSize and more pass between the caller's memory and the system.

#include "io/File.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brennic {

class EInOutError;
class TempFile;

// Longest name the file routines take (the platform's path limit, less the
// terminator), counted in characters of the text given: UTF-8 characters
// when the name is valid UTF-8, else bytes (a name in an 8-bit code page).
inline constexpr std::size_t kMaxNameLength = 259;

// Throws EInOutError(3) when `name` is longer than kMaxNameLength, its
// Reason() naming the name, its length and the limit. Names are refused,
// never shortened.
void CheckNameLength(const std::string& name);

// A name that a program joined with a folder of its own choosing (a batch
// joins a row's names with its manifest's folder) is held to the limit as
// its user wrote it. While a NameBase lives, CheckNameLength on its thread
// counts a name that begins with `folder` (separator included) without that
// beginning; the system still gets the whole name.
class NameBase {
public:
    explicit NameBase(std::string folder);
    ~NameBase();
    NameBase(const NameBase&) = delete;
    NameBase& operator=(const NameBase&) = delete;

private:
    std::string folder_;
    const std::string* outer_;
};

// The error of a refused open or create of `path`: a missing file whose
// folder is missing too is an invalid name (3), as users of these tools know.
EInOutError OpenError(int err, const std::string& path);
// What OpenError says of a `path` that names nothing, on every system: File
// not found, or an invalid name when its folder is missing too.
EInOutError MissingFileError(const std::string& path);

// What a new file keeps of the one it replaces, each system its own (the
// permission bits, owner and extended attributes; the file attributes).
struct KeptTraits;
struct KeptTraitsDrop {
    void operator()(KeptTraits* kept) const noexcept;
};

inline constexpr std::size_t kDirectSize = std::size_t{1} << 16;

// An existing file, opened for reading only.
class InputFile {
public:
    // Throws EInOutError when the file cannot be opened. An empty name names
    // no file: the open succeeds and the first Size() or Read() fails with
    // code 6. Opening never waits: a pipe with no writer or a device opens
    // at once and reads as what it gives.
    explicit InputFile(const std::string& name);
    // What is read to its end as it comes rather than by its size: standard
    // input, or a file, pipe or device named `name`. Reads wait for data
    // where a plain InputFile's would fail at once. Throws as the
    // constructor does; standard input's errors name no file.
    static std::unique_ptr<InputFile> StandardInput();
    static std::unique_ptr<InputFile> Stream(const std::string& name);
    ~InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Throws EInOutError when the size cannot be taken.
    std::uint64_t Size();
    // Reads exactly `count` bytes. Throws EInOutError(100) at an early end of
    // file, or the system's code when a read is refused.
    void Read(void* buf, std::size_t count)
    {
        // Most calls are served from the buffer; keep them to a copy.
        if (count <= len_ - pos_) {
            std::memcpy(buf, buf_.get() + pos_, count);
            pos_ += count;
            return;
        }
        ReadSlow(buf, count);
    }
    // Reads what comes next, up to `count` bytes: fewer only at the end of
    // the file, 0 once nothing is left. Throws EInOutError for a refused read.
    std::size_t ReadUpTo(void* buf, std::size_t count);
    // The next `count` bytes (at most 256 KiB), read into the file's own
    // memory without being taken: the Read() calls that follow are served
    // from those very bytes, so what a caller looks at here is what is read
    // next, whatever the file on disk becomes meanwhile. Throws as Read().
    const unsigned char* Peek(std::size_t count);
    // Throws EInOutError(1) when the system refuses the close. Harmless twice.
    void Close();

private:
    InputFile(std::string name, FileHandle file);
    void ReadSlow(void* buf, std::size_t count);
    void ReadFromFile(void* buf, std::size_t count);
    void Fill();

    std::string name_;
    FileHandle file_; // not open while the name names no file
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// A file written anew and put in place as a whole. The new content goes to a
// temporary file beside the file that `name` leads to (symbolic links are
// followed, so a link keeps pointing at the new content). Nothing under
// `name` changes until Commit(); an OutputFile destroyed before that removes
// its temporary and leaves the old file exactly as it was. The new file
// keeps the old one's permission bits, extended attributes (ACLs) and,
// where allowed, owner and group.
class OutputFile {
public:
    // Throws EInOutError: 5 when an existing file refuses writing, or the
    // code of the refused creation of the temporary. An empty name names no
    // file: creating succeeds and the first Write() fails with code 6.
    explicit OutputFile(const std::string& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws EInOutError: 101 when the medium takes no more, the system's
    // code when a write is refused.
    void Write(const void* buf, std::size_t count)
    {
        if (count < kDirectSize && count < capacity_ - used_) {
            std::memcpy(buf_.get() + used_, buf, count);
            used_ += count;
            return;
        }
        WriteSlow(buf, count);
    }
    // Writes out what is buffered, gives the new file the old one's
    // attributes and flushes it to disk. Throws EInOutError as Write() does.
    void Close();
    // Puts the flushed file in place of the old one. Throws EInOutError
    // (1 when the close is refused) while the old file is still in place,
    // with one exception: on Windows, where the system's replace may take
    // the old file away and still fail, the new file is then moved under
    // the name, and if that fails too the name is left empty, the whole new
    // file kept beside it under its temporary name, and the error thrown.
    // Once the new file is in place the call reports no failure. Returns
    // whether the system then confirmed that the rename itself reached the
    // disk (false: the new file is in place, but a power cut might still
    // bring the old one back).
    bool Commit();
    // As Commit(), but only where no file stands yet (where the name leads):
    // nullopt when one does, and then nothing changed and the temporary is
    // gone. Taking the name is one step, so a file that another program
    // makes meanwhile is never written over.
    std::optional<bool> CommitNew();

private:
    void WriteSlow(const void* buf, std::size_t count);
    void WriteThrough(const void* buf, std::size_t count);
    void Flush();
    void WriteAll(const unsigned char* data, std::size_t count);

    std::string name_;
    bool namesFile_ = false;
    bool closed_ = false;
    std::unique_ptr<KeptTraits, KeptTraitsDrop> kept_;
    std::unique_ptr<TempFile> temp_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t capacity_ = 0; // 0 while the output names no file
    std::size_t used_ = 0;
};

// Where a name finally leads after following symbolic links; a name that is
// not a link, or does not exist, leads to itself.
std::string FollowLinks(const std::string& name);

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path);
// `path`'s own name in that folder, its last part ("fw.bin" of
// "/srv/line3/fw.bin").
std::string NameInFolder(const std::string& path);

// What a name leads to, links followed.
struct FileInfo {
    bool regular = false; // a plain file: no device, pipe or folder
    std::uint64_t size = 0;
    std::uint64_t device = 0, id = 0; // equal for two names of one file
    bool folder = false;
    // When the content, and when anything of the file, last changed, in
    // nanoseconds from a point of the system's choosing: only compared.
    std::int64_t modified = 0, changed = 0;
};
// nullopt when nothing is there (or the system will not say). Throws nothing.
std::optional<FileInfo> InfoOf(const std::string& name);

// Whether anything stands under the name itself, a link that leads nowhere
// included; a name the system cannot look at counts as taken.
bool NameTaken(const std::string& name);

// The owner of the file a name leads to; nullopt when nothing is there, and
// on a system without owners to compare (Windows). Throws nothing.
std::optional<std::uint64_t> OwnerOf(const std::string& name);

// Whether users other than the folder's owner may make or replace names in
// `folder`: it may be written by its group or by everyone, sticky (such as
// /tmp) or not. Always false on a system without owners to compare
// (Windows). Throws nothing.
bool FolderSharedWithOthers(const std::string& folder);

// The owners of the names on the way from `name` to its file (each link,
// then the file) that another user may have put there: names in a folder
// that others than its owner may write in (FolderSharedWithOthers),
// belonging neither to this process's user, root included, nor to the
// folder's owner. Empty when there are none, and always on a system without
// owners to compare (Windows). Throws nothing.
std::vector<std::uint64_t> StrangersOnTheWay(const std::string& name);

// Every name in the folder that holds `name` that begins with the last part
// of `name` and goes on after it, each written as `name` followed by what
// follows that part there: the spelling the caller gave is kept, so the
// names read as its other names of the file do. Where names ignore case,
// the part is compared so. nullopt when the folder cannot be listed.
// Throws nothing but running out of memory.
std::optional<std::vector<std::string>> NamesGoingOn(const std::string& name);

// Whether the name itself is a symbolic link (or, on Windows, another kind
// of name that leads elsewhere). Throws nothing.
bool IsLink(const std::string& name);

// Refuses, before anything is written, a file that could be written but not
// replaced under its name (links followed), so that no run writes a whole
// image only to fail at the end or leave behind what it cannot remove: a
// file mounted over another (a bind mount), a folder that only takes new
// names (append-only) or takes none, a folder the user may not write, or
// a file another program holds without letting it be replaced. Throws
// EInOutError(5) with the reason (EInOutError::Reason()), naming `name`. A
// name the system will not say enough about passes: its later open or
// rename reports it.
void RefuseUnreplaceable(const std::string& name);

// What every writer of a firmware from its backup refuses before it opens
// anything: EInOutError(150) when either name leads to a device, pipe or
// folder, EInOutError(151) when both lead to one file (a link or hard link
// to the backup), since the only copy of the old image would be written over.
void RefuseOddFiles(const std::string& firmware, const std::string& backup);

} // namespace brennic
