// The checked file routines and the file copy on their own: error codes and
// texts, short transfers, the replace-whole output, and the copy that never
// overwrites.

#include "io/AppendFile.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FileCopy.h"
#include "io/Fault.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

struct ErrnoCase {
    int err;
    bool folderMissing;
    int code;
    const char* text;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << "errno " << c.err << " -> " << c.text; }

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {
protected:
    ScratchDir dir;
};

TEST_P(ErrnoMapping, GivesTheCodeAndTextUsersKnow)
{
    const ErrnoCase c = GetParam();
    const EInOutError e = EInOutError::FromErrno(c.err, c.folderMissing);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_STREQ(e.what(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapping,
    ::testing::Values(ErrnoCase{ENOENT, false, 2, "File not found"},
                      ErrnoCase{ENOENT, true, 3, "Invalid filename"},
                      ErrnoCase{ENOTDIR, false, 3, "Invalid filename"},
                      ErrnoCase{ENAMETOOLONG, false, 3, "Invalid filename"},
                      ErrnoCase{EMFILE, false, 4, "Too many open files"},
                      ErrnoCase{ENFILE, false, 4, "Too many open files"},
                      ErrnoCase{EACCES, false, 5, "File access denied"},
                      ErrnoCase{EROFS, false, 5, "File access denied"},
                      ErrnoCase{EPERM, false, 5, "File access denied"},
                      ErrnoCase{EBADF, false, 6, "I/O error 6"},
                      ErrnoCase{ENOSPC, false, 101, "Disk full"},
                      ErrnoCase{EDQUOT, false, 101, "Disk full"},
                      // The system's own number, even where it is one of ours.
                      ErrnoCase{EIO, false, EIO, "I/O error 5"},
                      ErrnoCase{EXDEV, false, EXDEV, "I/O error 18"}));

TEST(IOErrorText, NamesEachCodeAsThePlatformDid)
{
    const std::pair<int, const char*> table[] = {
        {1, "I/O error 1"},       {2, "File not found"},     {3, "Invalid filename"},
        {4, "Too many open files"}, {5, "File access denied"}, {6, "I/O error 6"},
        {100, "Read beyond end of file"}, {101, "Disk full"}, {106, "Invalid numeric input"},
        {1234, "I/O error 1234"}};
    for (const auto& [code, text] : table) {
        EXPECT_EQ(IOErrorText(code), text);
        EXPECT_STREQ(EInOutError(code).what(), text);
    }
}

TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersThatSortAboveIt)
{
    const std::pair<const char*, const char*> table[] = {
        {"File not found", "File not found."},
        {"I/O error 6", "I/O error 6."},
        {"Неправильный файл ключей!", "Неправильный файл ключей!"},
        {"Already.", "Already."},
        {"dash-", "dash-"},
        {"Файл", "Файл."}, // the last byte of UTF-8 Cyrillic sorts above "."
        {"", ""}};
    for (const auto& [in, out] : table)
        EXPECT_EQ(ErrorBoxText(in), out) << in;
}

TEST(NameLength, CountsCharactersAndRefusesPast259)
{
    std::string ascii(259, 'a');
    std::string cyrillic;
    for (int i = 0; i < 259; ++i)
        cyrillic += "ж";
    // Not UTF-8 (bytes of an 8-bit code page, some of which look like the
    // tails of UTF-8 characters): every byte is a character.
    const std::string codePage(259, '\xE6');
    const std::string tails = "a" + std::string(258, '\xA0');
    const std::string brokenTail = cyrillic.substr(0, 2 * 129) + "\xD0";
    for (const std::string& fits : {ascii, cyrillic, codePage, tails, brokenTail})
        EXPECT_NO_THROW(CheckNameLength(fits)) << fits.size() << " bytes";
    // Overlong forms are no UTF-8: 300 bytes, not 100 characters, on every
    // system (a looser count once let them pass one check and not another).
    std::string overlong;
    for (int i = 0; i < 100; ++i)
        overlong += "\xE0\x80\x80";
    // Beyond U+FFFF a character is two units where the system counts UTF-16.
    std::string faces;
    for (int i = 0; i < 130; ++i)
        faces += "\xF0\x9F\x98\x80";
    if (kWindows) {
        EXPECT_NO_THROW(CheckNameLength(faces.substr(0, 4 * 129)));
        ExpectIOError([&] { CheckNameLength(faces); }, 3);
    } else {
        EXPECT_NO_THROW(CheckNameLength(faces));
    }
    for (const std::string& tooLong :
         {ascii + "b", cyrillic + "ж", codePage + "\xE6", tails + "\xA0", overlong,
          std::string(305, '\xC8'), cyrillic.substr(0, 2 * 200) + "\xFF" + ascii.substr(0, 60)}) {
        try {
            CheckNameLength(tooLong);
            ADD_FAILURE() << "accepted " << tooLong.size() << " bytes";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), 3);
        }
    }
}

TEST(InputFile, ReportsMissingFilesShortReadsAndNamelessHandles)
{
    ScratchDir dir;
    WriteBytes(dir / "ten.bin", RandomBytes(10, 1));
    ExpectIOError([] { InputFile f("absent.bin"); }, 2);
    ExpectIOError([] { InputFile f("absent/absent.bin"); }, 3);

    InputFile ten("ten.bin");
    EXPECT_EQ(ten.Size(), 10u);
    unsigned char buf[16];
    ExpectIOError([&] { ten.Read(buf, 16); }, 100);

    InputFile nameless("");
    ExpectIOError([&] { nameless.Size(); }, 6);
    ExpectIOError([&] { nameless.Read(buf, 16); }, 6);
    EXPECT_NO_THROW(nameless.Close());
}

// The state of one of this process's threads as the system reports it ('R'
// running, 'S' asleep ...); 0 once the thread is gone.
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A stream is read to its end however slowly its writer writes: a reader
// that has taken all there is so far waits for more rather than failing,
// as a manifest from a slow program (batch <(make-rows)) needs.
TEST(InputFile, AStreamIsReadToItsEndWhileItsWriterIsSlow)
{
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "rows").c_str(), 0600), 0);
    // Held open for writing before the reader opens it, so that the reader
    // never sees a pipe without a writer (which reads as its end).
    const int writer = ::open((dir / "rows").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const std::string first = "first part\n", second = "second part\n";

    std::atomic<pid_t> readerTid{0};
    std::string got;
    std::string failure;
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            const auto in = InputFile::Stream("rows");
            char block[64];
            while (const std::size_t n = in->ReadUpTo(block, sizeof block))
                got.append(block, n);
        } catch (const EInOutError& e) {
            failure = e.what();
        }
    });
    ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The reader has taken the first part and sleeps in its next read (or,
    // without waiting for data, has failed and gone).
    int queued = 1;
    while (queued > 0 || readerTid == 0 || ThreadState(readerTid) == 'R') {
        ASSERT_EQ(::ioctl(writer, FIONREAD, &queued), 0);
        std::this_thread::yield();
    }
    ASSERT_EQ(::write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(writer);
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(got, first + second);
}

TEST(InputFile, RefusedCloseIsCode1)
{
    ScratchDir dir;
    WriteBytes(dir / "f.bin", RandomBytes(10, 1));
    InputFile f("f.bin");
    sys::ResetCalls();
    sys::FailCall(1, EIO);
    ExpectIOError([&] { f.Close(); }, 1);
    sys::ClearFault();
}

TEST(OutputFile, ChangesNothingUntilCommitted)
{
    ScratchDir dir;
    const Bytes old = RandomBytes(100, 1);
    WriteBytes(dir / "out.bin", old);
    fs::permissions(dir / "out.bin", fs::perms(0604));
    const Bytes next = RandomBytes(3 << 20, 2); // more than one buffer
    {
        OutputFile out("out.bin");
        out.Write(next.data(), next.size());
        out.Close();
        EXPECT_TRUE(ReadBytes(dir / "out.bin") == old);
        // Written and flushed, yet under no name a killed process could leave.
        EXPECT_TRUE(dir.Leftovers().empty());
    } // abandoned
    EXPECT_TRUE(ReadBytes(dir / "out.bin") == old);
    EXPECT_TRUE(dir.Leftovers().empty());

    OutputFile out("out.bin");
    out.Write(next.data(), next.size());
    out.Commit();
    EXPECT_TRUE(ReadBytes(dir / "out.bin") == next);
    EXPECT_EQ(fs::status(dir / "out.bin").permissions(), fs::perms(0604));
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(OutputFile, NamelessOutputFailsAtItsFirstWrite)
{
    ScratchDir dir;
    OutputFile out("");
    const unsigned char block[16] = {};
    ExpectIOError([&] { out.Write(block, 16); }, 6);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OutputFile, FollowsLinkChainsToTheFileAtTheEnd)
{
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    WriteBytes(dir / "sub" / "real.bin", RandomBytes(10, 1));
    fs::create_symlink("real.bin", dir / "sub" / "hop.bin");
    fs::create_symlink("sub/hop.bin", dir / "link.bin");
    const Bytes next = RandomBytes(20, 2);
    OutputFile out("link.bin");
    out.Write(next.data(), next.size());
    out.Commit();
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "hop.bin"));
    EXPECT_TRUE(ReadBytes(dir / "sub" / "real.bin") == next);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(CopyFileWhole, NeverOverwritesWhenAskedNotTo)
{
    ScratchDir dir;
    const Bytes a = RandomBytes(5000, 1), b = RandomBytes(7000, 2);
    WriteBytes(dir / "a.bin", a);
    WriteBytes(dir / "b.bin", b);
    fs::create_symlink("nowhere.bin", dir / "dangling.bin");
    EXPECT_FALSE(CopyFileWhole("a.bin", "b.bin", true));
    EXPECT_TRUE(ReadBytes(dir / "b.bin") == b);
    EXPECT_FALSE(CopyFileWhole("a.bin", "dangling.bin", true));
    EXPECT_FALSE(fs::exists(dir / "nowhere.bin"));
    EXPECT_TRUE(CopyFileWhole("a.bin", "b.bin", false));
    EXPECT_TRUE(ReadBytes(dir / "b.bin") == a);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(CopyFileWhole, CopiesWholeWithThePermissionBitsOrNotAtAll)
{
    ScratchDir dir;
    const Bytes a = RandomBytes(3 << 20, 1);
    WriteBytes(dir / "a.bin", a);
    fs::permissions(dir / "a.bin", fs::perms(0640));
    EXPECT_TRUE(CopyFileWhole("a.bin", "copy.bin", true));
    EXPECT_TRUE(ReadBytes(dir / "copy.bin") == a);
    EXPECT_EQ(fs::status(dir / "copy.bin").permissions(), fs::perms(0640));

    EXPECT_FALSE(CopyFileWhole("absent.bin", "copy2.bin", true));
    EXPECT_FALSE(fs::exists(dir / "copy2.bin"));

    // A source that ends early (second read sees the end) is no copy.
    for (int err : {sys::kShortTransfer, EIO}) {
        int reads = 0;
        sys::OnCall([&](long n, const char* call) {
            if (std::strcmp(call, "Read") == 0 && ++reads == 2)
                sys::FailCall(n, err);
        });
        EXPECT_FALSE(CopyFileWhole("a.bin", "copy3.bin", true));
        sys::OnCall(nullptr);
        sys::ClearFault();
        EXPECT_EQ(reads, 2);
        EXPECT_FALSE(fs::exists(dir / "copy3.bin"));
    }
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace

TEST(AppendFile, ARecordTornByTheFileSizeLimitIsTakenBackOut)
{
    // The file may grow by four bytes only, so the system takes the first
    // four of the record and refuses the rest: a real torn record.
    ScratchDir dir;
    const std::string old = "{\"old\":1}\n";
    WriteBytes(dir / "log.jsonl", Bytes(old.begin(), old.end()));
    AppendFile log("log.jsonl");
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit tight{static_cast<rlim_t>(old.size() + 4), before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool refused = false;
    try {
        log.Append(std::string(100, 'x') + "\n");
    } catch (const EInOutError& e) {
        refused = true;
        EXPECT_EQ(e.ErrorCode(), kDiskFull);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(refused);
    const Bytes now = ReadBytes(dir / "log.jsonl");
    EXPECT_EQ(std::string(now.begin(), now.end()), old);
}
