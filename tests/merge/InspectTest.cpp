// The image map as the plans define it, the image built in memory, region
// comparison, and restore through the failing-call seam.

#include "io/EInOutError.h"
#include "merge/Inspect.h"
#include "merge/Restore.h"
#include "io/Fault.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The check that the build runs on the image map refuses every map that
// departs from the plans, each for its own reason.
TEST(ImageMap, CheckRefusesMapsThatDepartFromThePlans)
{
    using Map = std::vector<Region>;
    // A vector copy, because the cases below insert, erase and swap regions, which the built-in
    // map itself must not suffer.
    const Map map(std::begin(ImageMap), std::end(ImageMap));
    // The untouched map has to pass first; if it were refused too, the refusals below would prove
    // nothing about the changes.
    ASSERT_TRUE(MatchesPlans(map));
    // The changes index regions up to m[4] directly, so a map of another length has to stop the
    // test here.
    ASSERT_EQ(map.size(), 5u);
    // Each change edits a copy of a good map. Where two neighbours move together, as in "keys end
    // inside the key step", no gap opens, so the coverage stays whole and the misplaced border
    // alone must cause the refusal. Likewise "head and body as one" stretches the body down over
    // the head and erases the head, leaving four touching regions.
    const struct {
        const char* what;
        std::function<void(Map&)> change;
    } cases[] = {
        {"no regions", [](Map& m) { m.clear(); }},
        {"a gap", [](Map& m) { m[1].start += BlockSize; }},
        {"stops short", [](Map& m) { m.back().end -= BlockSize; }},
        {"runs past the image", [](Map& m) { m.back().end += BlockSize; }},
        {"an empty region", [](Map& m) { m.insert(m.begin() + 4, {RegionRole::PassThrough, 0x40000, 0x40000, false}); }},
        {"out of order", [](Map& m) { std::swap(m[0], m[1]); }},
        {"keys end inside the key step", [](Map& m) { m[0].end -= BlockSize; m[1].start -= BlockSize; }},
        {"body begins inside the head", [](Map& m) { m[2].end -= BlockSize; m[3].start -= BlockSize; }},
        {"head and body as one", [](Map& m) { m[3].start = m[2].start; m.erase(m.begin() + 2); }},
        {"keys called pass-through", [](Map& m) { m[0].role = RegionRole::PassThrough; }},
        {"keys called settings body", [](Map& m) { m[0].role = RegionRole::SettingsBody; }},
        {"body called keys", [](Map& m) { m[3].role = RegionRole::Keys; }},
        {"pass-through called the head", [](Map& m) { m[1].role = RegionRole::SettingsHead; }},
        {"head called pass-through", [](Map& m) { m[2].role = RegionRole::PassThrough; }},
        {"body not written", [](Map& m) { m[3].written = false; }},
        {"tail written", [](Map& m) { m[4].written = true; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so that one change never hides or adds to another.
        Map changed = map;
        c.change(changed);
        EXPECT_FALSE(MatchesPlans(changed)) << c.what;
    }
}

// Asks the plan of each command for the segment that fills each region, then checks both the file
// the bytes come from and the offset they are read at.
TEST(ImageMap, EachOperationFillsEachRegionFromWhereTheMapSays)
{
    // The sources stand in map order: keys, pass-through, settings head, settings body, tail. The
    // head comes from the image even when settings are added; only the body is taken from the data
    // file.
    struct Row {
        const char* command;
        Source from[5];
    } table[] = {
        {"add-settings", {Source::Image, Source::Image, Source::Image, Source::Data, Source::Image}},
        {"add-keys", {Source::Keys, Source::Image, Source::Image, Source::Image, Source::Image}},
        {"add-keys-and-settings",
         {Source::Keys, Source::Image, Source::Image, Source::Data, Source::Image}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.command);
        const OperationInfo* op = FindOperation(row.command);
        // The plan is read through this pointer below, so an unknown command must end the test
        // rather than be followed.
        ASSERT_NE(op, nullptr);
        for (std::size_t i = 0; i < ImageRegions().size(); ++i) {
            const Region& r = ImageRegions()[i];
            const Segment seg = SegmentFor(op->plan, r);
            EXPECT_EQ(seg.source, row.from[i]) << RegionName(r.role);
            // Data lands 0x20000 below its offset in the file, everything
            // else at its own offset.
            const std::uint64_t shift = seg.source == Source::Data ? 0x20000 : 0;
            // A segment may begin before the region, so the region's distance into it is added to
            // the segment's source offset. For the settings body from the data file the sum must
            // be 0x50, and 0x50 + 0x20000 gives the region's start, 0x20050.
            EXPECT_EQ(seg.sourceStart + (r.start - seg.start) + shift, r.start);
        }
    }
}

// Holds BuildImage to Expected, the same reference that the tests on real files compare the
// written firmware with, so the image in memory and the one on disk cannot drift apart unnoticed.
TEST(BuildImage, MakesWhatEachOperationMakesOnDisk)
{
    // Three different seeds, so that a region copied from the wrong input does not match by
    // accident.
    const Bytes image = RandomBytes(ImageSize, 11);
    const Bytes data = RandomBytes(DataFileSize, 12);
    const Bytes keys = RandomBytes(KeyFileSize, 13);
    // The string finds the plan and the Op selects the expected result; both halves of a pair have
    // to mean the same operation.
    for (const auto& [op, kind] : {std::pair{"add-settings", Op::AddSettings},
                                   std::pair{"add-keys", Op::AddKeys},
                                   std::pair{"add-keys-and-settings", Op::AddKeysAndSettings}}) {
        SCOPED_TRACE(op);
        const ByteVector built = BuildImage(FindOperation(op)->plan, image, data, keys);
        EXPECT_TRUE(built == Expected(kind, image, data, keys));
    }
}

// The result lists just the regions that differ, in map order. A byte missing from a short image
// counts as differing, while bytes past the end of a full image count for nothing.
TEST(CompareRegions, CountsDifferingAndMissingBytesPerRegion)
{
    const Bytes expected = RandomBytes(ImageSize, 21);
    struct Case {
        const char* what;
        std::vector<std::uint64_t> flipped; // offsets changed in the actual image
        std::size_t length;                 // of the actual image
        // Role, number of differing bytes and offset of the first one, for each region that should
        // be reported.
        std::vector<std::tuple<RegionRole, std::uint64_t, std::uint64_t>> want;
    } cases[] = {
        {"equal", {}, ImageSize, {}},
        {"first and last byte of the keys", {0x0, 0xFFFF}, ImageSize,
         {{RegionRole::Keys, 2, 0x0}}},
        {"settings head only", {0x2004F}, ImageSize, {{RegionRole::SettingsHead, 1, 0x2004F}}},
        {"body and tail", {0x20050, 0x30000, 0x19FFFF}, ImageSize,
         {{RegionRole::SettingsBody, 2, 0x20050}, {RegionRole::PassThrough, 1, 0x19FFFF}}},
        {"one byte short", {}, ImageSize - 1, {{RegionRole::PassThrough, 1, 0x19FFFF}}},
        {"ends inside the settings body", {0x10}, 0x30000,
         {{RegionRole::Keys, 1, 0x10},
          {RegionRole::SettingsBody, 0x10000, 0x30000},
          {RegionRole::PassThrough, 0x160000, 0x40000}}},
        {"longer than an image", {}, ImageSize + 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes actual = expected;
        // Sized before the flips, so every flipped offset must lie below the length. Cut to
        // 0x30000, the image lacks 0x10000 bytes of the settings body (0x30000 to 0x40000) and all
        // 0x160000 of the tail (0x40000 to 0x1A0000).
        actual.resize(c.length, 0);
        // XOR with a value other than zero changes the byte whatever it was, so each listed offset
        // adds exactly one difference.
        for (auto at : c.flipped)
            actual[at] ^= 0x5A;
        const auto found = CompareRegions(expected, actual);
        // Fatal on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(found.size(), c.want.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].region.role, std::get<0>(c.want[i]));
            EXPECT_EQ(found[i].differing, std::get<1>(c.want[i]));
            EXPECT_EQ(found[i].firstOffset, std::get<2>(c.want[i]));
        }
    }
}

// Flips one byte at a time at the borders of the regions. A change in the keys (0x0 to 0xFFFF) or
// the settings body (0x20050 to 0x3FFFF) is what operations make and is allowed; one in the
// settings head, at 0x20000 or 0x2004F, already means another image.
TEST(BuiltOn, OnlyTheRegionsNoOperationWritesCount)
{
    const Bytes backup = RandomBytes(ImageSize, 31);
    const struct {
        std::uint64_t at;
        bool builtOn;
    } table[] = {{0x0, true},     {0xFFFF, true},    {0x10000, false}, {0x20000, false},
                 {0x2004F, false}, {0x20050, true},  {0x3FFFF, true},  {0x40000, false},
                 {0x19FFFF, false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.at);
        Bytes firmware = backup;
        firmware[row.at] ^= 1;
        EXPECT_EQ(BuiltOn(firmware, backup), row.builtOn);
    }
    // The size has to match as well: an image one byte short or one byte long is not built on the
    // backup, though all the bytes they share are equal.
    EXPECT_FALSE(BuiltOn(Bytes(backup.begin(), backup.end() - 1), backup));
    Bytes longer = backup;
    longer.push_back(0);
    EXPECT_FALSE(BuiltOn(longer, backup));
}

// Bytes of `a` and `b` that differ in [start, end), each at its own offset
// plus `shift` in `b`.
std::uint64_t Differing(const Bytes& a, const Bytes& b, std::uint64_t start, std::uint64_t end,
                        std::uint64_t shift = 0)
{
    std::uint64_t n = 0;
    // With a shift of 0x20000 the first byte compared at start 0x20050 is b[0x50]. The start must
    // not be below the shift, or the unsigned index wraps round.
    for (std::uint64_t i = start; i < end; ++i)
        n += a[i] != b[i - shift];
    return n;
}

// A unit's history, then one more run: what that run drops is what an
// earlier run of another operation wrote into a region it rebuilds from its
// own backup. check says the same of the same files, --strict refuses it,
// and the run makes exactly what its plan makes of the backup.
TEST(DroppedByRun, IsWhatAnEarlierRunWroteAndTheRunPutsBackToItsBackup)
{
    const Bytes image = RandomBytes(ImageSize, 51);
    // The second pair of inputs is for the last run alone, so its output can be told from what the
    // history wrote with the first pair.
    const Bytes data = RandomBytes(DataFileSize, 52), data2 = RandomBytes(DataFileSize, 53);
    const Bytes keys = RandomBytes(KeyFileSize, 54), keys2 = RandomBytes(KeyFileSize, 55);
    // Counted rather than taken as the region's size: random bytes agree about once in 256, so
    // roughly 0xFF00 of the 0x10000 key bytes really differ.
    const std::uint64_t keysWritten = Differing(image, keys, 0, 0x10000);
    // The settings body lies 0x20000 higher in the image than in the data file, so this compares
    // image bytes 0x20050 to 0x40000 with data bytes 0x50 to 0x20000.
    const std::uint64_t settingsWritten = Differing(image, data, 0x20050, 0x40000, 0x20000);
    // What happens to the files between the history and the last run.
    enum class Then { Nothing, NewImage, LongFirmware, ShortData };
    // In the first case .backup holds the image without keys. Adding settings rebuilds from it, so
    // the keys written earlier vanish and keysWritten bytes are reported. The settings change too,
    // but the run writes that region itself, so it is not listed. In the next two cases .backup1
    // predates the settings, and a keys run drops those instead.
    const struct {
        const char* what;
        std::vector<Op> history;
        Then then;
        Op run;
        std::optional<RegionRole> dropped;
        std::uint64_t differing;
    } cases[] = {
        {"keys and settings, then settings", {Op::AddKeysAndSettings}, Then::Nothing,
         Op::AddSettings, RegionRole::Keys, keysWritten},
        {"keys, keys and settings, then keys", {Op::AddKeys, Op::AddKeysAndSettings},
         Then::Nothing, Op::AddKeys, RegionRole::SettingsBody, settingsWritten},
        {"keys, settings, then keys", {Op::AddKeys, Op::AddSettings}, Then::Nothing, Op::AddKeys,
         RegionRole::SettingsBody, settingsWritten},
        // The keys' backup is made of the image with the settings in it.
        {"settings, then keys", {Op::AddSettings}, Then::Nothing, Op::AddKeys, {}, 0},
        {"keys, then settings", {Op::AddKeys}, Then::Nothing, Op::AddSettings, {}, 0},
        {"a first run", {}, Then::Nothing, Op::AddSettings, {}, 0},
        {"settings again", {Op::AddSettings}, Then::Nothing, Op::AddSettings, {}, 0},
        {"keys and settings again", {Op::AddKeysAndSettings}, Then::Nothing,
         Op::AddKeysAndSettings, {}, 0},
        // Kept whole by the run instead.
        {"a new image over the unit", {Op::AddKeysAndSettings}, Then::NewImage, Op::AddSettings,
         {}, 0},
        {"a firmware a byte too long", {Op::AddKeysAndSettings}, Then::LongFirmware,
         Op::AddSettings, {}, 0},
        // Rejected before anything is written.
        {"a data file of the wrong size", {Op::AddKeysAndSettings}, Then::ShortData,
         Op::AddSettings, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, because a backup left by the case before would change what
        // the history and the last run build from.
        ScratchDir dir(ScratchDir::Where::Memory);
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
        WriteBytes(dir / "keys2.bin", keys2);
        WriteBytes(dir / "data2.bin", data2);
        for (Op op : c.history) {
            RecordingLog log;
            Messages messages;
            RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
            // A message would mean that a run was rejected, and the history would then not have
            // written what the case relies on.
            ASSERT_TRUE(messages.shown.empty());
        }
        if (c.then == Then::NewImage)
            WriteBytes(dir / "fw.bin", RandomBytes(ImageSize, 56));
        // One byte too many is enough to make the firmware no longer built on its backup, though
        // its first ImageSize bytes are as the history left them.
        if (c.then == Then::LongFirmware) {
            Bytes longer = ReadBytes(dir / "fw.bin");
            longer.push_back(0);
            WriteBytes(dir / "fw.bin", longer);
        }
        if (c.then == Then::ShortData)
            WriteBytes(dir / "data2.bin", Bytes(data2.begin(), data2.end() - 1));
        // The cast relies on Op and Operation giving the same operations the same values.
        const OperationInfo& op = InfoFor(static_cast<Operation>(c.run));
        const std::string backup = std::string("fw.bin") + op.suffix;
        const Bytes firmwareBefore = ReadBytes(dir / "fw.bin");

        // Declared outside the block so that the result outlives the lock, which is let go before
        // Check and the last run work on the same firmware by name.
        std::vector<RegionDifference> dropped;
        {
            const FirmwareLock lock("fw.bin");
            dropped = DroppedByRun(
                OperationFiles(lock, Command::Operation, op, "fw.bin", "data2.bin", "keys2.bin"));
        }
        ASSERT_EQ(dropped.size(), c.dropped ? 1u : 0u);
        if (c.dropped) {
            EXPECT_EQ(dropped[0].region.role, *c.dropped);
            EXPECT_EQ(dropped[0].differing, c.differing);
            // Guards the expected count itself: were it zero, the comparison above could hold
            // without anything having been dropped.
            EXPECT_GT(c.differing, 0u);
        }
        const CheckReport checked = Check(op, "fw.bin", "data2.bin", "keys2.bin");
        ASSERT_EQ(checked.dropped.size(), dropped.size());
        if (c.dropped) {
            EXPECT_EQ(checked.dropped[0].region.role, *c.dropped);
            EXPECT_EQ(checked.dropped[0].differing, c.differing);
            EXPECT_EQ(checked.dropped[0].firstOffset, dropped[0].firstOffset);
        }
        // A new image is refused by --strict's other rule, for what it is.
        const bool replaced = c.then == Then::NewImage || c.then == Then::LongFirmware;
        // The last argument asks for the strict check. It must refuse exactly the cases that drop
        // something or replace the image; for the short data file the verdict has to be some other
        // one.
        const CheckReport strict = Check(op, "fw.bin", "data2.bin", "keys2.bin", true);
        EXPECT_EQ(strict.verdict == Verdict::Refused, c.dropped || replaced) << strict.message;
        if (c.dropped) {
            // rfind with position 0 finds the text at the very start or not at all, so this is a
            // test of the message's beginning.
            EXPECT_EQ(strict.message.rfind("fw.bin holds ", 0), 0u) << strict.message;
            EXPECT_NE(strict.message.find(backup), std::string::npos) << strict.message;
        }
        // Neither DroppedByRun nor the two checks may have touched the firmware; the run below
        // depends on it as well.
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == firmwareBefore);

        // The last run would be rejected for its input, so there is no rebuilt image to compare.
        if (c.then == Then::ShortData)
            continue;
        // Without a backup of its family the run makes one from the firmware as it stands, so that
        // is the source. For "settings, then keys" .backup1 does not exist yet, and the source
        // already holds the settings.
        const Bytes source = fs::exists(dir / backup) ? ReadBytes(dir / backup) : firmwareBefore;
        RecordingLog log;
        Messages messages;
        RunOp(c.run, "fw.bin", "data2.bin", "keys2.bin", log, messages);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(c.run, source, data2, keys2));
    }
}

// One clean restore counts the calls that pass through the seam; the restore is then repeated once
// per call, with that call failing.
TEST(RestoreFirmware, FailingAnyCallLeavesTheOldFirmwareOrTheWholeBackup)
{
    ScratchDir dir(ScratchDir::Where::Memory);
    const Bytes backup = RandomBytes(ImageSize, 41);
    const Bytes firmware = RandomBytes(ImageSize, 42);
    // Both files are put back before each pass: a restore that succeeds overwrites the firmware,
    // and the next pass must start from the old one again.
    const auto prepare = [&] {
        WriteBytes(dir / "fw.bin", firmware);
        WriteBytes(dir / "fw.bin.backup", backup);
    };
    prepare();
    // Reset after the files are written, so that counting starts with the restore itself.
    sys::ResetCalls();
    Restore("fw.bin", "fw.bin.backup");
    const long calls = sys::CallCount();
    ASSERT_TRUE(ReadBytes(dir / "fw.bin") == backup);
    // A low count would mean that the restore bypasses the seam, and the loop below would then
    // test next to nothing.
    ASSERT_GT(calls, 5);

    int failures = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
        prepare();
        sys::ResetCalls();
        sys::FailCall(n, EIO);
        bool failed = false;
        try {
            Restore("fw.bin", "fw.bin.backup");
        } catch (const EInOutError&) {
            failed = true;
        }
        // Cleared before the files are read back, so that no pending fault can reach beyond the
        // restore.
        sys::ClearFault();
        failures += failed;
        const Bytes now = ReadBytes(dir / "fw.bin");
        // Both outcomes are allowed after an error, since the failing call may come before or
        // after the new file takes the old one's place. A mixture of the two is not.
        EXPECT_TRUE(now == firmware || now == backup) << "a torn firmware";
        // Some failures may be tolerated inside the restore, but a restore that reports no error
        // must have put the whole backup in place.
        if (!failed) {
            EXPECT_TRUE(now == backup);
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == backup);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
    // More than half of the failed calls must surface as errors: of 20 calls at least 11.
    // Otherwise errors are being swallowed.
    EXPECT_GT(failures, calls / 2);
}

TEST(RestoreFirmware, RefusesOddFilesAndAFirmwareThatIsItsBackup)
{
    ScratchDir dir;
    const Bytes firmware = RandomBytes(ImageSize, 44);
    WriteBytes(dir / "fw.bin", firmware);
#ifdef _WIN32
    // Neither named pipes in a folder nor symbolic links from the C++ library
    // there: a device and a hard link pose the same questions.
    const char* const device = "NUL";
    fs::create_hard_link("fw.bin", dir / "fw.bin.backup1");
#else
    const char* const device = "fw.bin.backup";
    // Opening a FIFO for reading normally waits for a writer, so a restore that simply opened this
    // one would hang. It has to look at the kind of file first.
    ASSERT_EQ(::mkfifo((dir / "fw.bin.backup").c_str(), 0600), 0);
    // The names differ but lead to the same file, so comparing names is not enough to notice that
    // the firmware would be restored from itself.
    fs::create_symlink("fw.bin", dir / "fw.bin.backup1");
#endif
    fs::create_directory(dir / "folder.bin");
    // The folder gets a good backup, which leaves the folder itself as the only ground for
    // refusal.
    WriteBytes(dir / "folder.bin.backup", firmware);
    const struct {
        const char* firmware;
        const char* backup;
        int code;
    } table[] = {{"fw.bin", device, kNotRegularFile},
                 {"fw.bin", "fw.bin.backup1", kSameFile},
                 {"folder.bin", "folder.bin.backup", kNotRegularFile}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.backup);
        try {
            Restore(row.firmware, row.backup);
            // Not fatal, so the remaining rows still run.
            ADD_FAILURE() << "restored";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), row.code);
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == firmware);
    }
    // The folder must not have been moved aside or replaced by the backup's contents.
    EXPECT_TRUE(fs::is_directory(dir / "folder.bin"));
}

TEST(RestoreFirmware, MissingBackupChangesNothing)
{
    ScratchDir dir;
    const Bytes firmware = RandomBytes(ImageSize, 43);
    WriteBytes(dir / "fw.bin", firmware);
    try {
        Restore("fw.bin", "fw.bin.backup");
        FAIL() << "restored from nothing";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), kFileNotFound);
    }
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == firmware);
    // A failed attempt to open the backup must not leave an empty file under its name, which a
    // later run would find as a backup.
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
}

} // namespace
