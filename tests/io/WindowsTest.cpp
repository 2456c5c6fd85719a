// What only Windows can do to the file layer: its own error codes, the
// read-only attribute, another program's handle on the firmware or an input,
// drive letters, backslashes and UNC names, UTF-16 names and full paths past
// the old limit, the byte lock and symbolic links. What it puts to the
// command line is in WindowsCliTest.cpp.

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/Fault.h"
#include "io/FirmwareLock.h"
#include "io/TempFile.h"
#include "io/Text.h"
#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Merge.h"
#include "merge/Operations.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

struct CodeCase {
    DWORD system;
    int code;
    const char* text;
};

TEST(SystemCodes, PassThroughMapOrKeepTheirNumber)
{
    const CodeCase cases[] = {
        {ERROR_FILE_NOT_FOUND, 2, "File not found"},
        {ERROR_PATH_NOT_FOUND, 3, "Invalid filename"},
        {ERROR_TOO_MANY_OPEN_FILES, 4, "Too many open files"},
        {ERROR_ACCESS_DENIED, 5, "File access denied"},
        {ERROR_INVALID_HANDLE, 6, "I/O error 6"},
        {ERROR_DISK_FULL, 101, "Disk full"},
        {ERROR_HANDLE_DISK_FULL, 101, "Disk full"},
        // 32 is also our own "another run" code: the system's keeps its text.
        {ERROR_SHARING_VIOLATION, 32, "I/O error 32"},
        {ERROR_WRITE_PROTECT, 19, "I/O error 19"},
        {ERROR_INVALID_NAME, 123, "I/O error 123"},
    };
    for (const CodeCase& c : cases) {
        const EInOutError e = SystemError(static_cast<int>(c.system));
        EXPECT_EQ(e.ErrorCode(), c.code) << c.system;
        EXPECT_STREQ(e.what(), c.text) << c.system;
    }
}

TEST(FolderOf, KnowsDrivesBackslashesAndShares)
{
    const std::pair<const char*, const char*> cases[] = {
        {"fw.bin", "."},
        {"sub\\fw.bin", "sub"},
        {"sub/deeper\\fw.bin", "sub/deeper"},
        {"C:\\fw.bin", "C:\\"},
        {"C:/fw.bin", "C:/"},
        {"C:fw.bin", "C:"},
        {"C:\\images\\fw.bin", "C:\\images"},
        {"\\\\server\\share\\fw.bin", "\\\\server\\share\\"},
        {"\\\\server\\share\\lot\\fw.bin", "\\\\server\\share\\lot"},
        {"\\fw.bin", "\\"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(FolderOf(path), folder) << path;
}

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
    }
    void TearDown() override { SetLockWait(std::chrono::seconds(30)); }

    // The error a run ends with, or a failure when it ends without one.
    EInOutError Failing(const std::string& firmware)
    {
        try {
            AddSettings(firmware, "data.bin", log, messages.Fn());
        } catch (const EInOutError& e) {
            return e;
        }
        ADD_FAILURE() << "the run did not fail";
        return EInOutError(0);
    }

    ScratchDir dir;
    const Bytes image = RandomBytes(ImageSize, 1);
    const Bytes data = RandomBytes(DataFileSize, 2);
    const Bytes keys = RandomBytes(KeyFileSize, 3);
    RecordingLog log;
    Messages messages;
};

TEST_F(WindowsFiles, ReadOnlyAttributeRefusesTheFirmwareAndTheBackupKeepsIt)
{
    ASSERT_TRUE(::SetFileAttributesW((dir / "fw.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    const EInOutError e = Failing("fw.bin");
    EXPECT_EQ(e.ErrorCode(), 5);
    EXPECT_STREQ(e.what(), "File access denied");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
    // The backup was copied whole, read-only mark and all, as the system's
    // copy does; reading it needs no write access.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
    EXPECT_TRUE(::GetFileAttributesW((dir / "fw.bin.backup").c_str()) & FILE_ATTRIBUTE_READONLY);

    ::SetFileAttributesW((dir / "fw.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

TEST_F(WindowsFiles, AnotherHandleWithoutDeleteSharingRefusesTheRunAndChangesNothing)
{
    WriteBytes(dir / "fw.bin.backup", image);
    const Bytes old = RandomBytes(ImageSize, 7);
    WriteBytes(dir / "fw.bin", old);
    HANDLE other = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const EInOutError e = Failing("fw.bin");
    ::CloseHandle(other);
    EXPECT_EQ(e.ErrorCode(), 5);
    EXPECT_STREQ(e.what(), "File access denied");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == old);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, AFileAnotherProgramHoldsAloneEndsTheRunWithATrueErrorAndNoChange)
{
    // The firmware is refused before anything is written, as one that
    // refuses being replaced. Inputs keep the system's own code for the
    // refused open, which is never read as another run of ours (the lock's
    // 32 has its own text); a firmware that cannot be copied leaves no
    // backup to open.
    const struct {
        const char* held;
        bool backup;
        Op op;
        int code;
        const char* text;
    } table[] = {
        {"data.bin", true, Op::AddSettings, 32, "I/O error 32"},
        {"keys.bin", true, Op::AddKeysAndSettings, 32, "I/O error 32"},
        {"fw.bin.backup", true, Op::AddSettings, 32, "I/O error 32"},
        {"fw.bin", true, Op::AddKeysAndSettings, 5, "File access denied"},
        // Refused before its backup is taken, as one held for reading is.
        {"fw.bin", false, Op::AddSettings, 5, "File access denied"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.held) + (row.backup ? ", backup there" : ", no backup"));
        fs::remove(dir / "fw.bin.backup");
        if (row.backup)
            WriteBytes(dir / "fw.bin.backup", image);
        const Bytes old = RandomBytes(ImageSize, 8);
        WriteBytes(dir / "fw.bin", old);
        HANDLE other = ::CreateFileW((dir / row.held).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        std::string error;
        int code = 0;
        try {
            RunOp(row.op, "fw.bin", "data.bin", "keys.bin", log, messages);
        } catch (const EInOutError& e) {
            error = e.what();
            code = e.ErrorCode();
        }
        ::CloseHandle(other);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(error, row.text);
        EXPECT_NE(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == old);
        if (row.backup) {
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
        } else {
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
        }
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(WindowsFiles, CheckWithoutABackupToReadSaysWhatTheRunWould)
{
    const OperationInfo& op = *FindOperation("add-keys");
    HANDLE other = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const std::pair<const char*, int> cases[] = {
        {"absent.bin", 2},
        {"no-folder\\absent.bin", 3},
        {"fw.bin", 5}, // held: the run would be refused before it copies, as it cannot replace it
    };
    for (const auto& [firmware, code] : cases) {
        try {
            Check(op, firmware, "", "keys.bin");
            ADD_FAILURE() << firmware << ": no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), code) << firmware;
        }
    }
    ::CloseHandle(other);
}

TEST_F(WindowsFiles, AnotherHandleSharingEverythingLetsTheRunThrough)
{
    HANDLE other = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    ::CloseHandle(other);
    EXPECT_EQ(log.lines.back(), "Готово!");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, ATemporaryLeftByAProcessThatDiedIsGoneWithItsHandle)
{
    // As when the process ends mid-run: the system closes the handle and
    // nothing of ours runs after it. Left undestroyed on purpose.
    auto* orphan = new TempFile((dir / "fw.bin").string());
    const Bytes part = RandomBytes(4096, 5);
    DWORD put = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(orphan->Native());
    ASSERT_TRUE(::WriteFile(handle, part.data(), static_cast<DWORD>(part.size()), &put, nullptr));
    ::CloseHandle(handle);
    EXPECT_TRUE(dir.Leftovers().empty());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

TEST_F(WindowsFiles, AReplaceThatFailsWithTheOldFileGoneStillPutsTheNewImageInPlace)
{
    // The system's replace may take the old file away and then fail to
    // move the new one in. Rows: the system's error, whether the old file
    // had left the name, and what the run must end with.
    const struct {
        DWORD err;
        bool oldGone;
        bool succeeds;
    } rows[] = {
        {ERROR_UNABLE_TO_MOVE_REPLACEMENT, true, true},
        {ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, false},
        {ERROR_ACCESS_DENIED, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.err) + (row.oldGone ? ", old file gone" : ", old file there"));
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "fw.bin.backup", image);
        fs::remove(dir / "aside.bin");
        sys::OnCall([&](long n, const char* call) {
            if (std::string(call) != "Rename")
                return;
            sys::FailCall(n, static_cast<int>(row.err));
            if (row.oldGone) {
                ASSERT_TRUE(::MoveFileW((dir / "fw.bin").c_str(), (dir / "aside.bin").c_str()));
            }
        });
        bool failed = false;
        try {
            AddSettings("fw.bin", "data.bin", log, messages.Fn());
        } catch (const EInOutError&) {
            failed = true;
        }
        sys::OnCall(nullptr);
        sys::ClearFault();
        EXPECT_EQ(failed, !row.succeeds);
        // Either way the name holds a whole image, and no temporary is left.
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (row.succeeds ? WithSettings(image, data) : image));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

// Counts the calls of one name the run makes and acts at the n-th.
struct AtCall {
    const char* name;
    int nth;
};

TEST_F(WindowsFiles, AHoldThatEndsWithinTheRunsPatienceIsWaitedFor)
{
    // The firmware is held without delete sharing, as a virus scanner holds
    // a freshly written file, first before the run looks at it, then while
    // the replace is tried; the run is seen trying again, and the hold ends.
    const struct {
        const char* what;
        bool heldFromStart;
        AtCall take, release;
    } table[] = {
        {"held from the start", true, {nullptr, 0}, {"Open", 6}},
        {"held at the replace", false, {"Rename", 1}, {"Rename", 3}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "fw.bin.backup", image);
        const auto hold = [&] {
            return ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        };
        // The calls of a run that nothing holds up, to count beyond.
        std::map<std::string, int> plain;
        sys::OnCall([&](long, const char* call) { ++plain[call]; });
        AddSettings("fw.bin", "data.bin", log, messages.Fn());
        WriteBytes(dir / "fw.bin", image);

        HANDLE held = row.heldFromStart ? hold() : INVALID_HANDLE_VALUE;
        ASSERT_EQ(held != INVALID_HANDLE_VALUE, row.heldFromStart);
        std::map<std::string, int> seen;
        bool released = false;
        sys::OnCall([&](long, const char* call) {
            const int n = ++seen[call];
            if (row.take.name && call == std::string(row.take.name) && n == row.take.nth)
                held = hold();
            const int beyond = row.heldFromStart ? plain[call] : 0;
            if (call == std::string(row.release.name) && n == beyond + row.release.nth &&
                held != INVALID_HANDLE_VALUE) {
                ::CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
                released = true;
            }
        });
        std::string error;
        try {
            AddSettings("fw.bin", "data.bin", log, messages.Fn());
        } catch (const EInOutError& e) {
            error = e.what();
        }
        sys::OnCall(nullptr);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        EXPECT_TRUE(released) << "the run never tried again";
        EXPECT_EQ(error, "");
        EXPECT_EQ(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(WindowsFiles, TheReplacedImagesFlushDecidesWhetherItIsDurable)
{
    // After the replace the new image is opened and flushed; either refused,
    // the image is in place all the same but not confirmed on disk.
    const struct {
        const char* what;
        const char* refused; // the first call of this name after the replace
        bool durable;
    } table[] = {
        {"nothing refused", nullptr, true},
        {"the new image cannot be opened", "Open", false},
        {"its flush fails", "Fsync", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "fw.bin.backup", image);
        bool replaced = false, refused = false;
        sys::OnCall([&](long n, const char* call) {
            if (replaced && !refused && row.refused && call == std::string(row.refused)) {
                sys::FailCall(n, ERROR_GEN_FAILURE);
                refused = true;
            }
            replaced |= call == std::string("Rename");
        });
        const bool durable = AddSettings("fw.bin", "data.bin", log, messages.Fn());
        sys::OnCall(nullptr);
        sys::ClearFault();
        EXPECT_EQ(refused, row.refused != nullptr);
        EXPECT_EQ(durable, row.durable);
        EXPECT_EQ(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(WindowsFiles, TheNewImageKeepsTheOldFilesAttributes)
{
    constexpr DWORD kMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW((dir / "fw.bin").c_str(), kMarks));
    if ((::GetFileAttributesW((dir / "fw.bin").c_str()) & kMarks) != kMarks)
        GTEST_SKIP() << "this file system keeps no hidden mark (wine without user xattrs)";
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    EXPECT_EQ(::GetFileAttributesW((dir / "fw.bin").c_str()) & kMarks, kMarks);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, BackslashesDriveLettersAndFullPathsNameTheSameFiles)
{
    fs::create_directory(dir / "sub");
    const std::string folder = dir.path().string();
    const std::string drive = folder.substr(0, 2); // "C:", the current folder's drive
    ASSERT_EQ(drive[1], ':');
    const std::string names[] = {
        "sub\\fw.bin",
        "sub/fw.bin",
        folder + "\\sub\\fw.bin",
        folder + "/sub/fw.bin",
        drive + "sub\\fw.bin", // the drive's current folder, which is ours
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::remove(dir / "sub" / "fw.bin.backup");
        WriteBytes(dir / "sub" / "fw.bin", image);
        AddKeys(name, "keys.bin", log, messages.Fn());
        EXPECT_EQ(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin") == WithKeys(image, keys));
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin.backup1") == image);
        fs::remove(dir / "sub" / "fw.bin.backup1");
    }
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, CyrillicNamesReachTheSystemAsTheirUtf16)
{
    const std::string folder = "Прошивки";
    const std::string firmware = folder + "\\прошивка.bin";
    fs::create_directory(Utf8Path(folder));
    WriteBytes(Utf8Path(firmware), image);
    WriteBytes(Utf8Path("данные.bin"), data);
    AddSettings(firmware, "данные.bin", log, messages.Fn());
    EXPECT_EQ(log.lines, SuccessLines(Op::AddSettings));
    // Looked up by their wide names, not through our own conversion.
    EXPECT_TRUE(ReadBytes(dir.path() / L"Прошивки" / L"прошивка.bin") == WithSettings(image, data));
    EXPECT_TRUE(ReadBytes(dir.path() / L"Прошивки" / L"прошивка.bin.backup") == image);
}

TEST_F(WindowsFiles, AFullPathPastTheOldLimitStillWorks)
{
    // A name of 240 characters as given, far past 260 once the scratch
    // folder is put in front of it.
    std::string name;
    while (name.size() < 200) {
        name += std::string(40, 'd') + "\\";
        ASSERT_TRUE(::CreateDirectoryW(SystemName(name).c_str(), nullptr)) << ::GetLastError();
    }
    name += std::string(240 - name.size(), 'f');
    ASSERT_GT(FullSystemName(name).size(), 260u);
    {
        OutputFile out(name);
        out.Write(image.data(), image.size());
        out.Commit();
    }
    AddSettings(name, "data.bin", log, messages.Fn());
    EXPECT_EQ(log.lines.back(), "Готово!");
    InputFile back(name);
    Bytes now(ImageSize);
    back.Read(now.data(), now.size());
    EXPECT_TRUE(now == WithSettings(image, data));
}

TEST_F(WindowsFiles, AHeldLockKeepsARunOutButNoReaderOrWriter)
{
    SetLockWait(std::chrono::milliseconds(300));
    {
        FirmwareLock held("fw.bin");
        // The locked byte lies beyond any image: the file itself stays open
        // to everyone.
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        const EInOutError e = Failing("fw.bin");
        EXPECT_EQ(e.ErrorCode(), 32);
        EXPECT_STREQ(e.what(), "File in use by another run");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    }
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

TEST_F(WindowsFiles, RunsOnOneFirmwareFromTwoThreadsTakeTurns)
{
    // Present and missing firmware: a byte lock, then a named mutex.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "firmware present" : "firmware missing");
        fs::remove(dir / "fw.bin");
        WriteBytes(dir / "fw.bin.backup", image);
        if (present)
            WriteBytes(dir / "fw.bin", image);
        std::atomic<bool> inside{false};
        std::atomic<bool> overlapped{false};
        sys::OnCall([&](long, const char* call) {
            if (std::string(call) != "Write")
                return;
            if (inside.exchange(true))
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            inside = false;
        });
        auto run = [&](bool keysToo) {
            RecordingLog own;
            if (keysToo)
                AddKeysAndSettings("fw.bin", "data.bin", "keys.bin", own, [](const std::string&) {});
            else
                AddSettings("fw.bin", "data.bin", own, [](const std::string&) {});
        };
        std::thread first(run, false);
        std::thread second(run, true);
        first.join();
        second.join();
        sys::OnCall(nullptr);
        EXPECT_FALSE(overlapped);
        const Bytes now = ReadBytes(dir / "fw.bin");
        EXPECT_TRUE(now == WithSettings(image, data) || now == WithKeys(WithSettings(image, data), keys));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

// ------------------------------------------------------- symbolic links

bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs a shell command of the host that wine runs on, in the current
// folder, and says whether it succeeded. Wine starts a host program with no
// process to wait for, so the command leaves its exit code in a file when
// it is done, put there whole by a rename.
bool HostCommand(const std::string& command)
{
    const fs::path done = fs::current_path() / "host-done.txt";
    fs::remove(done);
    std::wstring line = L"/bin/sh -c \"" + Wide(command) +
                        L"; echo $? >host-done.new && mv host-done.new host-done.txt\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &start, &process))
        return false;
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    for (int waited = 0; waited < 1000 && !fs::exists(done); ++waited)
        ::Sleep(10);
    if (!fs::exists(done))
        return false;
    const Bytes code = ReadBytes(done);
    fs::remove(done);
    return !code.empty() && code[0] == '0';
}

// Makes `name` a symbolic link to `target` (a name relative to the link's
// folder, "/" between folders). Wine makes no Windows links (the call says
// yes and does nothing) but shows its host's links to the program as the
// files they lead to, so there the host's ln makes one.
bool MakeLink(const std::string& target, const std::string& name)
{
    if (UnderWine())
        return HostCommand("ln -s '" + target + "' '" + name + "'");
    std::wstring to = SystemName(target);
    std::replace(to.begin(), to.end(), L'/', L'\\');
    constexpr DWORD kUnprivileged = 0x2; // allowed in developer mode
    return ::CreateSymbolicLinkW(SystemName(name).c_str(), to.c_str(), kUnprivileged) ||
           ::CreateSymbolicLinkW(SystemName(name).c_str(), to.c_str(), 0);
}

// Whether two names lead to one file now. After a replace the file at the
// end of a link is a new one: a link that was itself replaced by a plain
// file leads somewhere else.
bool OneFile(const fs::path& a, const fs::path& b)
{
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    for (auto [path, info] : {std::pair{&a, &ia}, std::pair{&b, &ib}}) {
        HANDLE h = ::CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        ::GetFileInformationByHandle(h, info);
        ::CloseHandle(h);
    }
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

class WindowsLinks : public WindowsFiles {
protected:
    void SetUp() override
    {
        WindowsFiles::SetUp();
        fs::create_directories(dir / "deep" / "inner");
        if (!MakeLink("deep/inner", "folder"))
            GTEST_SKIP() << "no right to make symbolic links here (needs developer mode)";
    }
    void TearDown() override
    {
        RemoveLinks();
        WindowsFiles::TearDown();
    }
    // Wine removes the file a link leads to, or nothing, when asked to
    // remove the link, and a folder walk there never ends on some links:
    // the host's find removes the links themselves.
    void RemoveLinks()
    {
        if (UnderWine()) {
            EXPECT_TRUE(HostCommand("find . -type l -delete"));
        }
    }
};

TEST_F(WindowsLinks, TheFileALinkLeadsToIsRebuiltAndTheLinkKept)
{
    const struct {
        const char* name;
        const char* link; // the firmware as the run names it
        const char* real; // the file it leads to
        std::vector<std::pair<const char*, const char*>> links; // name, target
    } table[] = {
        {"a link into a folder", "a-link.bin", "deep/a.bin", {{"a-link.bin", "deep/a.bin"}}},
        {"a chain of links", "b-link.bin", "deep/inner/b.bin",
         {{"b-link.bin", "deep/b-hop.bin"}, {"deep/b-hop.bin", "inner/b.bin"}}},
        // Up from a linked folder is up from the folder it leads to, so
        // the name cannot be worked out from its letters alone.
        {"a relative link in a linked folder", "folder/c-up.bin", "deep/c.bin",
         {{"folder/c-up.bin", "../c.bin"}}},
        {"a plain file in a linked folder", "folder/d.bin", "deep/inner/d.bin", {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        WriteBytes(Utf8Path(row.real), image);
        for (const auto& [name, target] : row.links)
            ASSERT_TRUE(MakeLink(target, name));
        AddKeys(row.link, "keys.bin", log, messages.Fn());
        EXPECT_EQ(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(Utf8Path(row.real)) == WithKeys(image, keys));
        EXPECT_TRUE(OneFile(Utf8Path(row.link), Utf8Path(row.real))) << "the link was replaced";
        // The backup is named after the name as given, as everywhere.
        EXPECT_TRUE(ReadBytes(Utf8Path(std::string(row.link) + ".backup1")) == image);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(WindowsLinks, LinksInALoopAreAnInvalidNameOrNoBackup)
{
    ASSERT_TRUE(MakeLink("loop-b.bin", "loop-a.bin"));
    ASSERT_TRUE(MakeLink("loop-a.bin", "loop-b.bin"));
    // No backup can be copied from it; with one there, the image is not
    // written through it.
    EXPECT_EQ(Failing("loop-a.bin").ErrorCode(), 2);
    WriteBytes(dir / "loop-a.bin.backup", image);
    const EInOutError e = Failing("loop-a.bin");
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "Invalid filename");
    EXPECT_TRUE(ReadBytes(dir / "loop-a.bin.backup") == image);
    // Still links in a loop, not a file.
    const HANDLE loop = ::CreateFileW((dir / "loop-a.bin").c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_EQ(loop, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    RemoveLinks();
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsLinks, ALinkToAMissingFileHasThatFileMade)
{
    if (UnderWine())
        GTEST_SKIP() << "wine shows a link to a missing file as nothing at all, to every call";
    ASSERT_TRUE(MakeLink("deep/made.bin", "fw-link.bin"));
    WriteBytes(dir / "fw-link.bin.backup", image);
    AddSettings("fw-link.bin", "data.bin", log, messages.Fn());
    EXPECT_EQ(log.lines.back(), "Готово!");
    EXPECT_TRUE(ReadBytes(dir / "deep" / "made.bin") == WithSettings(image, data));
    EXPECT_TRUE(OneFile(dir / "fw-link.bin", dir / "deep" / "made.bin"));
}

} // namespace
