#pragma once
// Fixtures shared by the merge tests: a scratch folder, random file contents,
// and the images the image map says each operation must produce, computed
// from byte ranges on their own rather than from the copy plans.

#include "io/EInOutError.h"
#include "merge/Extract.h"
#include "merge/Gate.h"
#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Merge.h"
#include "merge/Rebase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace brennic::test {

using Bytes = std::vector<unsigned char>;

// Faults for the seam to inject, in the numbers each system reports them by:
// a failed transfer, which no retry gets past, and a full medium.
#ifdef _WIN32
constexpr bool kWindows = true;
constexpr int kIoFault = 31;    // ERROR_GEN_FAILURE
constexpr int kFullFault = 112; // ERROR_DISK_FULL
#else
constexpr bool kWindows = false;
constexpr int kIoFault = EIO;
constexpr int kFullFault = ENOSPC;
#endif

Bytes RandomBytes(std::size_t size, std::uint32_t seed);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// Source image with the settings body (image 0x20050-0x3FFFF) taken from data
// bytes 0x50-0x1FFFF.
Bytes WithSettings(Bytes image, const Bytes& data);
// Source image with the key region (image 0x0-0xFFFF) taken from the keys.
Bytes WithKeys(Bytes image, const Bytes& keys);

// The core's commands as their callers run them: the firmware's lock, the
// run's files, the gate, the command, the lock given up. A refusal of the
// gate that is no error comes back as a Refused outcome; an error is thrown.
// `backup` is the firmware's name with a backup suffix.
bool Restore(const std::string& firmware, const std::string& backup);
CheckReport Check(const OperationInfo& op, const std::string& firmware, const std::string& data,
                  const std::string& keys, bool strict = false);
RebaseOutcome RebaseUnit(const std::string& firmware, const std::string& newBase,
                     const std::optional<RebaseRegions>& regions);
ExtractReport ExtractUnit(const std::string& firmware, const std::vector<ExtractOutput>& outputs,
                          bool force);

class RecordingLog : public StatusLog {
public:
    void Clear() override { lines.clear(); }
    void Append(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct Messages {
    std::vector<std::string> shown;
    ShowMessageFn Fn()
    {
        return [this](const std::string& text) { shown.push_back(text); };
    }
};

// Runs `body`, which must throw EInOutError with `code`.
template <class F> void ExpectIOError(F body, int code)
{
    try {
        body();
        ADD_FAILURE() << "no error, expected code " << code;
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), code) << e.what();
    }
}

// A path from a UTF-8 name, as the file layer reads names on every system
// (a plain std::string would be taken in Windows' ANSI code page).
std::filesystem::path Utf8Path(const std::string& name);

// A fresh folder, removed with everything in it at the end of the test. The
// process works inside it, so relative names land there.
class ScratchDir {
public:
    // In the system's folder for temporary files, or on a memory file
    // system where there is one (Linux's /dev/shm; elsewhere the former):
    // for the cases that run an operation once for every call it makes, as
    // the seam's calls are the same there and the disk's flushes are slow.
    enum class Where { Temporary, Memory };
    explicit ScratchDir(Where where = Where::Temporary);
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of temporary files that a merge or copy left behind.
    std::vector<std::string> Leftovers() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A scratch folder holding a random image, data file and key file of the
// right sizes as fw.bin, data.bin and keys.bin; the process works inside it.
class ImageFiles : public ::testing::Test {
protected:
    explicit ImageFiles(ScratchDir::Where where = ScratchDir::Where::Temporary) : dir(where) {}
    void SetUp() override { Write(); }
    // Puts the three files back as they were at the start.
    void Write()
    {
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
    }

    ScratchDir dir;
    const Bytes image = RandomBytes(ImageSize, 1);
    const Bytes data = RandomBytes(DataFileSize, 2);
    const Bytes keys = RandomBytes(KeyFileSize, 3);
};

// The three commands, called alike so tables of cases can name them.
enum class Op { AddSettings, AddKeys, AddKeysAndSettings };
std::string OpName(Op op);
inline void PrintTo(Op op, std::ostream* os) { *os << OpName(op); }
const char* BackupSuffix(Op op);
void RunOp(Op op, const std::string& firmware, const std::string& data, const std::string& keys,
           StatusLog& log, Messages& messages);
// What `op` must make of `image` with these inputs.
Bytes Expected(Op op, const Bytes& image, const Bytes& data, const Bytes& keys);
// The status lines of a successful run.
std::vector<std::string> SuccessLines(Op op);
// Status lines as the command line prints them, one to a line.
std::string Lines(const std::vector<std::string>& lines);
inline constexpr Op kOps[] = {Op::AddSettings, Op::AddKeys, Op::AddKeysAndSettings};
// Whether two operations rebuild from the same backup.
bool SameFamily(Op a, Op b);

// How a run in a child process ends, as the child's exit status: done, a
// size message, the low byte of its I/O error's code, or anything else.
inline constexpr int kDone = 0;
inline constexpr int kMessage = 1;
inline constexpr int kOtherFailure = 99;
int RunCode(Op op, const std::string& firmware, const std::string& data, const std::string& keys);
// While another run holds "fw.bin" in the current folder: a run that may
// wait only briefly ends with error 32 after its first status line and
// changes nothing (`image` is the firmware as it is, no backup yet).
void ExpectWaitRunsOut(const Bytes& image);

// Runs `body` in a child process as an unprivileged user (root bypasses file
// permissions, so read-only files prove nothing to it) and returns the exit
// status of the child, which `body` chooses. Runs it directly when the tests
// are not root already.
int RunUnprivileged(const std::function<int()>& body);

#ifndef _WIN32
// Marks a folder append-only (chattr +a) for as long as it lives, so that
// what is made there can never be removed again; Marked() is false where
// the file system has no such folders.
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(std::filesystem::path folder);
    ~AppendOnlyFolder();
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;
    bool Marked() const { return marked_; }

private:
    std::filesystem::path folder_;
    bool marked_;
};
#endif

} // namespace brennic::test
