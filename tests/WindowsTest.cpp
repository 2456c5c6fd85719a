// What only Windows can do to the file layer: its own error codes, the
// read-only attribute, another program's handle on the firmware, drive
// letters, backslashes and UNC names, UTF-16 names and full paths past the
// old limit, and the byte lock. What it puts to the command line is in
// WindowsCliTest.cpp.

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "io/TempFile.h"
#include "io/win32/Calls.h"
#include "merge/Layout.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// Pins how the file layer behaves on Windows, from single helpers up to whole runs. Two table
// tests check the mapping of system codes and the folder part of a path; the rest use a fixture
// that puts a firmware, data and key file into a scratch folder, runs an operation and compares
// the bytes left behind. Runs name their files relative to the current folder, which must
// therefore be the scratch folder. The lock wait and the call hook are shared by the whole
// process, so tests that change them have to put them back.
struct CodeCase {
    DWORD system;
    int code;
    const char* text;
};

TEST(SystemCodes, PassThroughMapOrKeepTheirNumber)
{
    // Both disk-full codes, 112 and 39, become 101. The other codes here keep their number, and
    // those without a text of their own read "I/O error" and that number.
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
        const EInOutError e = FromSystem(c.system);
        EXPECT_EQ(e.ErrorCode(), c.code) << c.system;
        EXPECT_STREQ(e.what(), c.text) << c.system;
    }
}

TEST(FolderOf, KnowsDrivesBackslashesAndShares)
{
    // A root keeps its slash, because "C:" alone means the current folder of that drive and not
    // its root. A share's root keeps its backslash too, while deeper folders lose theirs.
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
    // Runs after a failed assertion as well, so a shortened wait can't leak into the next test.
    void TearDown() override { SetLockWait(std::chrono::seconds(30)); }

    // The error a run ends with, or a failure when it ends without one.
    EInOutError Failing(const std::string& firmware)
    {
        try {
            AddSettings(firmware, "data.bin", log, messages.Fn());
        } catch (const EInOutError& e) {
            return e;
        }
        // ADD_FAILURE works in a function that returns a value, where the fatal ASSERT macros
        // don't compile. The error with code 0 only gives the caller something to compare.
        ADD_FAILURE() << "the run did not fail";
        return EInOutError(0);
    }

    ScratchDir dir;
    // Kept const because the tests compare files against these bytes long after SetUp wrote them.
    const Bytes image = RandomBytes(ImageSize, 1);
    const Bytes data = RandomBytes(DataFileSize, 2);
    const Bytes keys = RandomBytes(KeyFileSize, 3);
    RecordingLog log;
    Messages messages;
};

TEST_F(WindowsFiles, ReadOnlyAttributeRefusesTheFirmwareAndTheBackupKeepsIt)
{
    ASSERT_TRUE(::SetFileAttributesW((dir / "fw.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    // The backup is made before the firmware is replaced, so this run fails with a complete backup
    // already in place.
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
    // Only the firmware's mark was cleared: this run has to work beside a backup that is still
    // read-only.
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

TEST_F(WindowsFiles, AnotherHandleWithoutDeleteSharingRefusesTheRunAndChangesNothing)
{
    // The backup differs from the firmware, so the checks below can tell an untouched file from
    // one rebuilt or copied from the other.
    WriteBytes(dir / "fw.bin.backup", image);
    const Bytes old = RandomBytes(ImageSize, 7);
    WriteBytes(dir / "fw.bin", old);
    // Sharing read and write lets the run open and read the firmware, but replacing it needs
    // delete access, which this handle denies.
    HANDLE other = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const EInOutError e = Failing("fw.bin");
    ::CloseHandle(other);
    // The refusal arrives as 5, access denied, not as the sharing violation 32.
    EXPECT_EQ(e.ErrorCode(), 5);
    EXPECT_STREQ(e.what(), "File access denied");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == old);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, AnotherHandleSharingEverythingLetsTheRunThrough)
{
    // With delete shared as well, the name can be given to the new image while this handle is
    // still open on the old file.
    HANDLE other = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ, sys::kShareAll, nullptr,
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
    // WriteFile requires somewhere to put the count when no OVERLAPPED is passed.
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(orphan->Handle(), part.data(), static_cast<DWORD>(part.size()), &put,
                            nullptr));
    ::CloseHandle(orphan->Handle());
    // No destructor has run, so the file can only have gone through the closing of its handle.
    EXPECT_TRUE(dir.Leftovers().empty());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

TEST_F(WindowsFiles, TheNewImageKeepsTheOldFilesAttributes)
{
    constexpr DWORD kMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW((dir / "fw.bin").c_str(), kMarks));
    // Compares with the whole mask, since a plain non-zero test would pass with just one of the
    // two marks set.
    if ((::GetFileAttributesW((dir / "fw.bin").c_str()) & kMarks) != kMarks)
        GTEST_SKIP() << "this file system keeps no hidden mark (wine without user xattrs)";
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    // The replacement is a new file and would lose these marks unless the run carried them over.
    EXPECT_EQ(::GetFileAttributesW((dir / "fw.bin").c_str()) & kMarks, kMarks);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, BackslashesDriveLettersAndFullPathsNameTheSameFiles)
{
    fs::create_directory(dir / "sub");
    const std::string folder = dir.path().string();
    const std::string drive = folder.substr(0, 2); // "C:", the current folder's drive
    // A scratch folder on a network share has no drive letter, and the drive-relative name below
    // could not be built.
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
        // The previous name left the image with keys in it, so the firmware is reset for each
        // pass.
        WriteBytes(dir / "sub" / "fw.bin", image);
        AddKeys(name, "keys.bin", log, messages.Fn());
        EXPECT_EQ(log.lines.back(), "Готово!");
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin") == WithKeys(image, keys));
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin.backup1") == image);
        // Without this the next name would find a backup already there, and the check above would
        // no longer prove that its own run made one.
        fs::remove(dir / "sub" / "fw.bin.backup1");
    }
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsFiles, CyrillicNamesReachTheSystemAsTheirUtf16)
{
    const std::string folder = "Прошивки";
    const std::string firmware = folder + "\\прошивка.bin";
    // The names are UTF-8 in narrow strings; Utf8Path keeps them from being read in the system's
    // code page.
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
    // Each pass adds 41 characters, so the loop ends after five folders at 205, and 35 more make
    // up the 240. Folders are made one by one because CreateDirectoryW creates only the last level
    // of a path.
    while (name.size() < 200) {
        name += std::string(40, 'd') + "\\";
        ASSERT_TRUE(::CreateDirectoryW(sys::Wide(name).c_str(), nullptr)) << ::GetLastError();
    }
    name += std::string(240 - name.size(), 'f');
    // Guards the test itself: with a full path of 260 or less it would prove nothing about long
    // names.
    ASSERT_GT(sys::FullPath(name).size(), 260u);
    {
        // The inner block closes this file before the run opens it.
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
    // The refused run below then gives up after 300 ms instead of the usual 30 seconds.
    SetLockWait(std::chrono::milliseconds(300));
    {
        // Taken in the same process and thread as the run, so the lock must also hold against its
        // own process.
        FirmwareLock held("fw.bin");
        // The locked byte lies beyond any image: the file itself stays open
        // to everyone.
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        const EInOutError e = Failing("fw.bin");
        // The same number as the system's sharing violation; only the text tells the two apart.
        EXPECT_EQ(e.ErrorCode(), 32);
        EXPECT_STREQ(e.what(), "File in use by another run");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    }
    // The lock ended with the block above, so the same call now gets through.
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

TEST_F(WindowsFiles, RunsOnOneFirmwareFromTwoThreadsTakeTurns)
{
    // Present and missing firmware: a byte lock, then a named mutex.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "firmware present" : "firmware missing");
        fs::remove(dir / "fw.bin");
        // Both operations work from this one backup, so a missing firmware can still be rebuilt,
        // and the second run starts from the original image rather than the first run's result.
        WriteBytes(dir / "fw.bin.backup", image);
        if (present)
            WriteBytes(dir / "fw.bin", image);
        // Atomic because the hook runs on both threads.
        std::atomic<bool> inside{false};
        std::atomic<bool> overlapped{false};
        sys::OnCall([&](long, const char* call) {
            if (std::string(call) != "Write")
                return;
            // exchange returns the former value: the first thread gets false and goes on, while a
            // second one arriving before the reset below gets true, which means two runs were
            // writing at once.
            if (inside.exchange(true))
                overlapped = true;
            // Stretches the write so that runs which don't take turns are likely to meet here.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            inside = false;
        });
        auto run = [&](bool keysToo) {
            // Each thread has its own log and an empty message callback, since the fixture's would
            // be shared between them.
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
        // Cleared only after both joins, and before the flags it refers to go out of scope.
        sys::OnCall(nullptr);
        EXPECT_FALSE(overlapped);
        const Bytes now = ReadBytes(dir / "fw.bin");
        // Either thread may come last, and the last run decides the image: settings alone, or
        // settings and keys.
        EXPECT_TRUE(now == WithSettings(image, data) || now == WithKeys(WithSettings(image, data), keys));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

} // namespace
