// extract's core: the unit files taken out of an image, put back by the
// operations, refused over existing files, and put in place both or neither.

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "merge/Extract.h"
#include "merge/Merge.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The key file and the data file of a unit, straight from the image map's
// byte ranges: keys are image 0x0-0xFFFF; data 0x50-0x1FFFF are image
// 0x20050-0x3FFFF, and the rest of the data file is zeros.
Bytes ExpectedKeys(const Bytes& image) { return Bytes(image.begin(), image.begin() + 0x10000); }

Bytes ExpectedData(const Bytes& image)
{
    Bytes data(0x40000, 0);
    std::copy(image.begin() + 0x20050, image.begin() + 0x40000, data.begin() + 0x50);
    return data;
}

// Every file of a folder with its content, to prove that nothing changed.
std::map<std::string, Bytes> FolderContents(const fs::path& folder)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
}

class ExtractFiles : public ::testing::Test {
protected:
    void SetUp() override { WriteBytes(dir / "fw.bin", unit); }

    ExtractReport Run(bool force = false)
    {
        return ExtractUnit("fw.bin", {{Source::Keys, "u.keys"}, {Source::Data, "u.data"}}, force);
    }

    ScratchDir dir{ScratchDir::Where::Memory};
    const Bytes base = RandomBytes(ImageSize, 1);
    // A unit built on `base`: its own keys and settings, and ones in the
    // bytes of the data file that the image never takes, to tell them apart.
    const Bytes unit = WithKeys(WithSettings(base, RandomBytes(DataFileSize, 2)),
                                RandomBytes(KeyFileSize, 3));
};

TEST(UnitFileMap, TheImageHoldsTheKeyFileWholeAndTheDataFileBetweenTwoRunsOfZeros)
{
    const UnitFileMap keys = MapOfUnitFile(Source::Keys);
    EXPECT_EQ(keys.size, 0x10000u);
    ASSERT_EQ(keys.held.size(), 1u);
    EXPECT_EQ(keys.held[0].fileStart, 0u);
    EXPECT_EQ(keys.held[0].fileEnd, 0x10000u);
    EXPECT_EQ(keys.held[0].imageStart, 0u);
    EXPECT_TRUE(keys.zeros.empty());

    const UnitFileMap data = MapOfUnitFile(Source::Data);
    EXPECT_EQ(data.size, 0x40000u);
    ASSERT_EQ(data.held.size(), 1u);
    EXPECT_EQ(data.held[0].fileStart, 0x50u);
    EXPECT_EQ(data.held[0].fileEnd, 0x20000u);
    EXPECT_EQ(data.held[0].imageStart, 0x20050u);
    ASSERT_EQ(data.zeros.size(), 2u);
    EXPECT_EQ(data.zeros[0].start, 0u);
    EXPECT_EQ(data.zeros[0].end, 0x50u);
    EXPECT_EQ(data.zeros[1].start, 0x20000u);
    EXPECT_EQ(data.zeros[1].end, 0x40000u);
}

TEST_F(ExtractFiles, AddedBackOntoTheBaseTheFilesGiveTheImageByteForByte)
{
    const ExtractReport report = Run();
    ASSERT_EQ(report.verdict, Verdict::Done);
    ASSERT_EQ(report.written.size(), 2u);
    EXPECT_EQ(report.written[0].output.name, "u.keys");
    EXPECT_EQ(report.written[0].size, KeyFileSize);
    EXPECT_FALSE(report.written[0].replaced);
    EXPECT_EQ(report.written[1].output.name, "u.data");
    EXPECT_EQ(report.written[1].size, DataFileSize);

    const Bytes keys = ReadBytes(dir / "u.keys");
    const Bytes data = ReadBytes(dir / "u.data");
    EXPECT_TRUE(keys == ExpectedKeys(unit));
    EXPECT_TRUE(data == ExpectedData(unit)) << "the bytes the image does not hold must be zeros";

    // The firmware is only read: no backup, no other file.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == unit);
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
    EXPECT_TRUE(dir.Leftovers().empty());

    // A fresh copy of the release the unit was built on, stamped with them.
    WriteBytes(dir / "new.bin", base);
    RecordingLog log;
    Messages messages;
    AddKeysAndSettings("new.bin", "u.data", "u.keys", log, messages.Fn());
    EXPECT_EQ(log.lines.back(), "Готово!");
    EXPECT_TRUE(ReadBytes(dir / "new.bin") == unit);
}

TEST_F(ExtractFiles, OneOutputAloneIsWrittenAndNothingElse)
{
    const ExtractReport report = ExtractUnit("fw.bin", {{Source::Data, "u.data"}}, false);
    ASSERT_EQ(report.verdict, Verdict::Done);
    EXPECT_TRUE(ReadBytes(dir / "u.data") == ExpectedData(unit));
    EXPECT_FALSE(fs::exists(dir / "u.keys"));
}

TEST_F(ExtractFiles, AnExistingOutputIsRefusedWithNothingWrittenUnlessForced)
{
    const Bytes old = RandomBytes(100, 9);
    for (const char* existing : {"u.keys", "u.data"}) {
        SCOPED_TRACE(existing);
        fs::remove(dir / "u.keys");
        fs::remove(dir / "u.data");
        WriteBytes(dir / existing, old);
        const auto before = FolderContents(dir.path());

        const ExtractReport refused = Run();
        EXPECT_EQ(refused.verdict, Verdict::Refused);
        EXPECT_EQ(refused.file, existing);
        EXPECT_TRUE(refused.written.empty());
        EXPECT_TRUE(FolderContents(dir.path()) == before) << "a refused run wrote something";
        EXPECT_TRUE(dir.Leftovers().empty());

        const ExtractReport forced = Run(true);
        ASSERT_EQ(forced.verdict, Verdict::Done);
        EXPECT_TRUE(ReadBytes(dir / "u.keys") == ExpectedKeys(unit));
        EXPECT_TRUE(ReadBytes(dir / "u.data") == ExpectedData(unit));
        for (const auto& w : forced.written)
            EXPECT_EQ(w.replaced, w.output.name == existing) << w.output.name;
    }
}

TEST_F(ExtractFiles, AFirmwareOfTheWrongSizeGetsTheImageMessageAndNothingIsWritten)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{ImageSize - 1}, std::size_t{ImageSize + 16}}) {
        SCOPED_TRACE(size);
        WriteBytes(dir / "fw.bin", RandomBytes(size, 4));
        const ExtractReport report = Run();
        EXPECT_EQ(report.verdict, Verdict::Rejected);
        EXPECT_EQ(report.message, "Непрвильный файл софта!");
        EXPECT_FALSE(fs::exists(dir / "u.keys"));
        EXPECT_FALSE(fs::exists(dir / "u.data"));
    }
    fs::remove(dir / "fw.bin");
    try {
        Run();
        ADD_FAILURE() << "a missing firmware was extracted";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), kFileNotFound);
        EXPECT_EQ(e.File(), "fw.bin");
    }
    EXPECT_FALSE(fs::exists(dir / "u.keys"));
}

// Every file call of a run is made to fail in turn: a run that reports
// success has both files whole in place, one that fails has neither (and
// leaves no temporary), and an existing file stays as it was.
TEST_F(ExtractFiles, AFailureAnywhereLeavesBothOutputsOrNeither)
{
    sys::ResetCalls();
    ASSERT_EQ(Run().verdict, Verdict::Done);
    const long calls = sys::CallCount();
    ASSERT_GT(calls, 5);

    int failures = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
        fs::remove(dir / "u.keys");
        fs::remove(dir / "u.data");
        sys::ResetCalls();
        sys::FailCall(n, kIoFault);
        bool failed = false;
        try {
            failed = Run().verdict != Verdict::Done;
        } catch (const EInOutError&) {
            failed = true;
        }
        sys::ClearFault();
        EXPECT_TRUE(dir.Leftovers().empty());
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == unit);
        if (failed) {
            ++failures;
            EXPECT_FALSE(fs::exists(dir / "u.keys")) << "the key file outlived a failed run";
            EXPECT_FALSE(fs::exists(dir / "u.data")) << "the data file outlived a failed run";
        } else {
            EXPECT_TRUE(ReadBytes(dir / "u.keys") == ExpectedKeys(unit));
            EXPECT_TRUE(ReadBytes(dir / "u.data") == ExpectedData(unit));
        }
    }
    // Flushes of names and attributes may fail unseen; the writes may not.
    EXPECT_GT(failures, calls / 4);
}

#ifndef _WIN32
// A file that appears under the second name while the first is already in
// place is neither written over nor left beside a lone first file.
TEST_F(ExtractFiles, ANameTakenWhileTheOutputsArePutInPlaceTakesTheFirstBackOut)
{
    int published = 0;
    sys::OnCall([&](long, const char* call) {
        if (std::strcmp(call, "LinkOpenFile") == 0 || std::strcmp(call, "RenameNoReplace") == 0)
            if (++published == 2)
                WriteBytes(dir / "u.data", Bytes(10, 7));
    });
    const ExtractReport report = Run();
    sys::OnCall(nullptr);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(report.verdict, Verdict::Refused);
    EXPECT_EQ(report.file, "u.data");
    EXPECT_FALSE(fs::exists(dir / "u.keys"));
    EXPECT_TRUE(ReadBytes(dir / "u.data") == Bytes(10, 7));
    EXPECT_TRUE(dir.Leftovers().empty());
}
#endif

} // namespace
