/*
 * Reads files through a buffer and writes new ones so that they replace the old as a whole. Input
 * goes from ReadSome into the buffer, where pos_ to len_ is still unread, or straight to the
 * caller when the piece is large. Output gathers in a buffer that is flushed to a temporary file;
 * Close() finishes that file, and Commit() or CommitNew() closes it first and then publishes it.
 * Inner routines throw bare errors, and AboutFile around them adds the file's name. The checks on
 * names and files at the top are meant to run before anything is opened.
 */
#include "io/CheckedFile.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"
#include "io/Text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace brennic {

namespace {

// Points at the folder_ of the innermost living NameBase of this thread, or is null. Another
// thread does not see it and needs a NameBase of its own.
thread_local const std::string* t_nameBase = nullptr;

} // namespace

// The base in force is saved in outer_ before the body replaces it, so bases nest. They must end
// in reverse order, on the thread that made them, or the pointer would outlive its folder.
NameBase::NameBase(std::string folder) : folder_(std::move(folder)), outer_(t_nameBase)
{
    t_nameBase = &folder_;
}

NameBase::~NameBase() { t_nameBase = outer_; }

std::string NameInFolder(const std::string& path)
{
    const auto slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameAsWritten(const std::string& name)
{
    const std::string* base = t_nameBase;
    // The name must be longer than the base, so a name that is just the folder is not cut to
    // nothing. With base "/srv/line3/", "/srv/line3/fw.bin" counts as 6 characters.
    if (base && !base->empty() && name.size() > base->size() &&
        name.compare(0, base->size(), *base) == 0)
        return name.substr(base->size());
    return name;
}

void CheckNameLength(const std::string& name)
{
    // A name that is not UTF-8 is in an 8-bit code page: a byte each.
    const std::string written = NameAsWritten(name);
    const auto length = LengthOfUtf8(written);
    // 258 plain letters and one character past U+FFFF make 259 characters but 260 UTF-16 units:
    // taken where characters count, refused where names are in UTF-16.
    const std::size_t count =
        !length ? written.size() : kNamesInUtf16 ? length->utf16Units : length->characters;
    if (count <= kMaxNameLength)
        return;
    // The box says no more than "Invalid filename"; the command line says
    // which name and by how much, as a name that only its backup or journal
    // makes too long is otherwise a puzzle.
    const bool pairsCounted = length && kNamesInUtf16 && length->utf16Units != length->characters;
    throw EInOutError::Because(
        kInvalidFilename, "the name " + written + " is " + std::to_string(count) +
                              " characters long" +
                              (pairsCounted ? ", counting each character past U+FFFF as two" : "") +
                              "; the system takes at most " + std::to_string(kMaxNameLength));
}

std::optional<std::vector<std::string>> NamesGoingOn(const std::string& name)
{
    const std::size_t cut = name.find_last_of(kSeparators);
    const std::string part = cut == std::string::npos ? name : name.substr(cut + 1);
    std::vector<std::string> listed;
    // An empty last part would match every entry of the folder, so it is answered like a folder
    // that cannot be listed.
    if (part.empty() || !ListNames(FolderOf(name), listed))
        return std::nullopt;
    const auto same = [](char a, char b) {
        if (kNamesIgnoreCase) {
            a = (a >= 'A' && a <= 'Z') ? static_cast<char>(a + ('a' - 'A')) : a;
            b = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : b;
        }
        return a == b;
    };
    std::vector<std::string> names;
    // The longer-than test leaves out the name itself and keeps std::equal within the entry. Where
    // case is ignored, "line/FW.bin" and the entry "fw.bin.backup" give "line/FW.bin.backup".
    for (const std::string& entry : listed)
        if (entry.size() > part.size() &&
            std::equal(part.begin(), part.end(), entry.begin(), same))
            names.push_back(name + entry.substr(part.size()));
    return names;
}

void RefuseUnreplaceable(const std::string& name)
{
    if (name.empty())
        return;
    std::string target;
    try {
        target = FollowLinks(name);
    } catch (const EInOutError&) {
        return; // the run's own open of the name says what is wrong
    }
    AboutFile(name, [&] { RefuseUnreplaceableTarget(name, target); });
}

void RefuseOddFiles(const std::string& firmware, const std::string& backup)
{
    const auto image = InfoOf(firmware);
    const auto reference = InfoOf(backup);
    if ((image && !image->regular) || (reference && !reference->regular))
        throw EInOutError(kNotRegularFile);
    // An id is unique only within its device, so both must match. A missing file has no info and
    // passes both tests.
    if (image && reference && image->device == reference->device && image->id == reference->id)
        throw EInOutError(kSameFile);
}

// ---------------------------------------------------------------- InputFile

InputFile::InputFile(const std::string& name) : name_(name)
{
    if (name.empty())
        return;
    // Memory first: running out of it must not leave a file open.
    buf_.reset(new unsigned char[kBufferSize]);
    file_ = AboutFile(name_, [&] { return OpenForReading(name); });
}

InputFile::InputFile(std::string name, FileHandle file)
    : name_(std::move(name)), file_(std::move(file))
{
    buf_.reset(new unsigned char[kBufferSize]);
}

std::unique_ptr<InputFile> InputFile::StandardInput()
{
    std::unique_ptr<InputFile> in(new InputFile("", DuplicateStandardInput()));
    WaitForData(in->file_.Get());
    return in;
}

std::unique_ptr<InputFile> InputFile::Stream(const std::string& name)
{
    // The constructor opens without waiting; only then is the handle switched to wait for data. An
    // empty name has no handle to switch.
    auto in = std::make_unique<InputFile>(name);
    if (in->file_.IsOpen())
        WaitForData(in->file_.Get());
    return in;
}

std::size_t InputFile::ReadUpTo(void* buf, std::size_t count)
{
    if (!file_.IsOpen())
        throw NamingFile(name_, EInOutError(kInvalidHandle));
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < count) {
        if (pos_ == len_) {
            // A refill that brings nothing is the end of the file and ends the loop with what was
            // gathered, where ReadFromFile throws.
            AboutFile(name_, [&] { Fill(); });
            if (len_ == 0)
                break;
        }
        const std::size_t take = std::min(count - got, len_ - pos_);
        std::memcpy(out + got, buf_.get() + pos_, take);
        pos_ += take;
        got += take;
    }
    return got;
}

std::uint64_t InputFile::Size()
{
    if (!file_.IsOpen())
        throw EInOutError(kInvalidHandle);
    return AboutFile(name_, [&] { return SizeOf(file_.Get()); });
}

void InputFile::Fill()
{
    // Overwrites the buffer, so it is called only once pos_ has reached len_. If ReadSome throws,
    // both keep their old values.
    len_ = ReadSome(file_.Get(), buf_.get(), kBufferSize);
    pos_ = 0;
}

const unsigned char* InputFile::Peek(std::size_t count)
{
    if (count > kBufferSize)
        throw std::length_error("InputFile::Peek beyond the buffer");
    AboutFile(name_, [&] {
        if (!file_.IsOpen())
            throw EInOutError(kInvalidHandle);
        // Unread bytes move to the front so that count bytes fit: pos_ 100 and len_ 300 become 0
        // and 200. A later refill or Peek() overwrites what the returned pointer shows.
        if (pos_ > 0) {
            std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        while (len_ < count) {
            const std::size_t got = ReadSome(file_.Get(), buf_.get() + len_, kBufferSize - len_);
            if (got == 0)
                throw EInOutError(kReadBeyondEnd);
            len_ += got;
        }
    });
    return buf_.get();
}

void InputFile::Close()
{
    AboutFile(name_, [&] { file_.Close(); });
}

void InputFile::ReadSlow(void* buf, std::size_t count)
{
    AboutFile(name_, [&] { ReadFromFile(buf, count); });
}

void InputFile::ReadFromFile(void* buf, std::size_t count)
{
    if (!file_.IsOpen())
        throw EInOutError(kInvalidHandle);
    auto* out = static_cast<unsigned char*>(buf);
    while (count > 0) {
        if (pos_ == len_) {
            // A large piece goes straight to the caller's memory: one copy
            // less, and the buffer's pages are never touched (fresh pages
            // cost more than the copy).
            if (count >= kDirectSize) {
                // Reached only with the buffer used up, which keeps the bytes in order. Of 70000
                // wanted with 100 buffered, 100 are copied and 69900 asked for directly; if 60000
                // come, the last 9900 go through Fill().
                const std::size_t got = ReadSome(file_.Get(), out, count);
                if (got == 0)
                    throw EInOutError(kReadBeyondEnd);
                out += got;
                count -= got;
                continue;
            }
            Fill();
            if (len_ == 0)
                throw EInOutError(kReadBeyondEnd);
        }
        std::size_t take = std::min(count, len_ - pos_);
        std::memcpy(out, buf_.get() + pos_, take);
        pos_ += take;
        out += take;
        count -= take;
    }
}

// --------------------------------------------------------------- OutputFile

OutputFile::OutputFile(const std::string& name) : name_(name)
{
    // capacity_ stays 0, so the inline Write() never takes its short path and WriteThrough()
    // throws.
    if (name.empty())
        return;
    // Everything that takes memory comes before anything is made on disk.
    buf_.reset(new unsigned char[kBufferSize]);
    AboutFile(name_, [&] {
        // Links are followed first, so the temporary stands beside the real file and the link
        // itself is not replaced.
        const std::string target = FollowLinks(name);
        kept_ = LearnOldFile(target);
        temp_ = std::make_unique<TempFile>(target);
    });
    namesFile_ = true;
    capacity_ = kBufferSize;
}

// Defined here because TempFile is incomplete in the header, and unique_ptr needs the whole type
// to delete it.
OutputFile::~OutputFile() = default;

void OutputFile::Flush()
{
    WriteAll(buf_.get(), used_);
    used_ = 0;
}

void OutputFile::WriteAll(const unsigned char* data, std::size_t count)
{
    while (count > 0) {
        const std::size_t put = WriteSome(temp_->Native(), data, count);
        // WriteSome may take only part, hence the loop; a write that takes nothing would repeat
        // forever.
        if (put == 0)
            throw EInOutError(kDiskFull);
        data += put;
        count -= put;
    }
}

void OutputFile::WriteSlow(const void* buf, std::size_t count)
{
    AboutFile(name_, [&] { WriteThrough(buf, count); });
}

void OutputFile::WriteThrough(const void* buf, std::size_t count)
{
    if (!namesFile_ || closed_)
        throw EInOutError(kInvalidHandle);
    const auto* in = static_cast<const unsigned char*>(buf);
    while (count > 0) {
        // As in reading: a large piece is written from the caller's memory,
        // after what the buffer holds.
        if (count >= kDirectSize) {
            // What was buffered came earlier and must reach the file before this piece.
            Flush();
            WriteAll(in, count);
            return;
        }
        std::size_t take = std::min(count, capacity_ - used_);
        std::memcpy(buf_.get() + used_, in, take);
        used_ += take;
        in += take;
        count -= take;
        // The buffer is never left full, so take is at least 1. With 100 bytes free, a piece of
        // 150 fills them, is flushed, and leaves 50 buffered.
        if (used_ == capacity_)
            Flush();
    }
}

void OutputFile::Close()
{
    if (!namesFile_ || closed_)
        return;
    AboutFile(name_, [&] {
        Flush();
        FinishNewFile(*temp_, *kept_);
    });
    // Set only after everything succeeded; a Close() that threw does not count as closed.
    closed_ = true;
}

bool OutputFile::Commit()
{
    if (!namesFile_)
        return true;
    Close();
    AboutFile(name_, [&] { temp_->Publish(true); });
    return temp_->Durable();
}

std::optional<bool> OutputFile::CommitNew()
{
    if (!namesFile_)
        return true;
    Close();
    // nullopt means the name was taken; a value of false means the file is in place but its rename
    // is unconfirmed. Callers must tell the two apart.
    if (!AboutFile(name_, [&] { return temp_->Publish(false); }))
        return std::nullopt;
    return temp_->Durable();
}

} // namespace brennic
