// Rebase in the merge core: a stamped unit onto a new release, the regions
// it carries, the files it keeps, and what a run failed or killed at any
// call leaves for status and for the next rebase.

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "io/FirmwareLock.h"
#include "io/Rename.h"
#include "io/TempFile.h"
#include "merge/Rebase.h"
#include "merge/Restore.h"
#include "merge/Texts.h"
#include "tests/support/TestSupport.h"
#ifndef _WIN32
#include "tests/merge/HostileSupport.h"
#include <csignal>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The regions as the image map draws them, by their offsets alone.
constexpr std::size_t kKeysStart = 0x0, kKeysEnd = 0x10000;
constexpr std::size_t kBodyStart = 0x20050, kBodyEnd = 0x40000;

Bytes Carry(Bytes base, const Bytes& unit, bool keys, bool settings)
{
    if (keys)
        std::copy(unit.begin() + kKeysStart, unit.begin() + kKeysEnd, base.begin() + kKeysStart);
    if (settings)
        std::copy(unit.begin() + kBodyStart, unit.begin() + kBodyEnd, base.begin() + kBodyStart);
    return base;
}

// A unit as the operations leave it: which backups it has.
struct UnitKind {
    const char* name;
    bool backup, backup1;
    bool keys, settings; // what the default carries
};

constexpr UnitKind kUnits[] = {
    // stamped by hand (no backup): nothing tells its own bytes, both go
    {"none", false, false, true, true},
    // add-settings only
    {"backup", true, false, false, true},
    // add-keys only
    {"backup1", false, true, true, false},
    // add-settings, then add-keys
    {"both", true, true, true, true},
};

std::map<std::string, Bytes> Snapshot(const fs::path& folder)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
}

class Rebase : public ImageFiles {
protected:
    void TearDown() override
    {
        sys::OnCall(nullptr);
        sys::ClearFault();
        TearDownFast();
    }

    // Writes unit `kind` into the folder `name` (made afresh) and returns its
    // folder; `olds` gets each file's bytes by name.
    std::string MakeUnit(const UnitKind& kind, const std::string& name)
    {
        fs::remove_all(Root() / name);
        fs::create_directory(Root() / name);
        olds.clear();
        if (kind.backup && kind.backup1) {
            olds["fw.bin.backup"] = image;
            olds["fw.bin.backup1"] = WithSettings(image, data);
            olds["fw.bin"] = WithKeys(WithSettings(image, data), keys);
        } else if (kind.backup) {
            olds["fw.bin.backup"] = image;
            olds["fw.bin"] = WithSettings(image, data);
        } else if (kind.backup1) {
            olds["fw.bin.backup1"] = image;
            olds["fw.bin"] = WithKeys(image, keys);
        } else {
            olds["fw.bin"] = WithKeys(WithSettings(image, data), keys);
        }
        for (const auto& [file, bytes] : olds)
            WriteBytes(Root() / name / file, bytes);
        WriteBytes(Root() / name / "new.bin", base);
        return (Root() / name).string();
    }

    // Where units are made: the scratch folder, or for the cases that run a
    // rebase hundreds of times a memory file system where there is one, as
    // the seam's calls are the same there and the disk's flushes are slow.
    fs::path Root() const { return fast ? *fast : dir.path(); }
    void UseFastFolder()
    {
        const fs::path shm = "/dev/shm";
        std::error_code ec;
        if (fs::is_directory(shm, ec)) {
            fs::path tried = shm / ("brennic-rebase-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + dir.path().filename().string());
            if (fs::create_directory(tried, ec))
                fast = tried;
        }
    }
    void TearDownFast()
    {
        if (fast)
            fs::remove_all(*fast);
    }
    std::optional<fs::path> fast;

    // The files a finished rebase number `n` of the unit in `folder` leaves.
    void ExpectFinished(const std::string& folder, const UnitKind& kind, int n)
    {
        const fs::path at = folder;
        const std::string kept = ".before-rebase-" + std::to_string(n);
        EXPECT_TRUE(ReadBytes(at / "fw.bin") == Carry(base, olds["fw.bin"], kind.keys, kind.settings));
        EXPECT_TRUE(ReadBytes(at / ("fw.bin" + kept)) == olds["fw.bin"]);
        for (const auto& [suffix, present] : {std::pair{".backup", kind.backup}, {".backup1", kind.backup1}}) {
            const std::string b = std::string("fw.bin") + suffix;
            EXPECT_EQ(fs::exists(at / b), present) << b;
            EXPECT_EQ(fs::exists(at / (b + kept)), present) << b;
            if (present) {
                EXPECT_TRUE(ReadBytes(at / b) == base) << b;
                EXPECT_TRUE(ReadBytes(at / (b + kept)) == olds[b]) << b;
            }
        }
        for (const auto& e : fs::directory_iterator(at)) {
            const std::string file = e.path().filename().string();
            EXPECT_EQ(file.find(".rebase-new"), std::string::npos) << file;
            EXPECT_EQ(file.find(".rebasing"), std::string::npos) << file;
            EXPECT_NE(file.rfind(".brennic-", 0), 0u) << file;
        }
    }

    const Bytes base = RandomBytes(ImageSize, 11);
    std::map<std::string, Bytes> olds;
};

RebaseOutcome RebaseIn(const std::string& folder, const std::string& newBase = "new.bin",
                       const std::optional<RebaseRegions>& regions = std::nullopt)
{
    return RebaseUnit(folder + "/fw.bin", folder + "/" + newBase, regions);
}

TEST_F(Rebase, CarriesTheUnitsRegionsMakesEveryBackupTheNewBaseAndKeepsTheOldFiles)
{
    const Bytes base2 = RandomBytes(ImageSize, 12);
    for (const UnitKind& kind : kUnits) {
        SCOPED_TRACE(kind.name);
        const std::string u = MakeUnit(kind, kind.name);
        const RebaseOutcome out = RebaseIn(u);
        EXPECT_EQ(out.verdict, Verdict::Done) << out.message;
        EXPECT_FALSE(out.resumed);
        EXPECT_EQ(out.number, 1);
        EXPECT_EQ(out.regions.keys, kind.keys);
        EXPECT_EQ(out.regions.settings, kind.settings);
        ASSERT_EQ(out.reasons.size(), 2u);
        ExpectFinished(u, kind, 1);

        // A second rebase takes the next number and writes over nothing.
        const auto first = Snapshot(fs::path(u));
        WriteBytes(fs::path(u) / "new2.bin", base2);
        const RebaseOutcome again = RebaseIn(u, "new2.bin");
        EXPECT_EQ(again.number, 2);
        const auto second = Snapshot(fs::path(u));
        for (const auto& [file, bytes] : first) {
            if (file.find(".before-rebase-1") != std::string::npos) {
                EXPECT_TRUE(second.at(file) == bytes) << file;
            } else if (file.rfind("fw.bin", 0) == 0) {
                EXPECT_TRUE(second.at(file + ".before-rebase-2") == bytes) << file;
            }
        }
        EXPECT_TRUE(second.at("fw.bin") ==
                    Carry(base2, first.at("fw.bin"), kind.keys, kind.settings));

        // Later runs rebuild from the new release.
        RecordingLog log;
        Messages messages;
        const std::string fw = u + "/fw.bin";
        if (kind.backup) {
            RunOp(Op::AddSettings, fw, "data.bin", "keys.bin", log, messages);
            EXPECT_TRUE(ReadBytes(fs::path(fw)) == Expected(Op::AddSettings, base2, data, keys));
        }
        if (kind.backup1) {
            RunOp(Op::AddKeys, fw, "data.bin", "keys.bin", log, messages);
            EXPECT_TRUE(ReadBytes(fs::path(fw)) == Expected(Op::AddKeys, base2, data, keys));
        }
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(Rebase, RegionsNamedAreCarriedWhateverTheBackupsSay)
{
    // Only the settings differ from the backup; named regions go all the same.
    const UnitKind& settingsOnly = kUnits[1];
    for (const RebaseRegions regions : {RebaseRegions{true, false}, RebaseRegions{false, true},
                                        RebaseRegions{true, true}}) {
        SCOPED_TRACE(std::to_string(regions.keys) + std::to_string(regions.settings));
        const std::string u = MakeUnit(settingsOnly, "unit");
        const RebaseOutcome out = RebaseIn(u, "new.bin", regions);
        EXPECT_EQ(out.regions.keys, regions.keys);
        EXPECT_EQ(out.regions.settings, regions.settings);
        EXPECT_TRUE(ReadBytes(fs::path(u) / "fw.bin") ==
                    Carry(base, olds["fw.bin"], regions.keys, regions.settings));
        EXPECT_TRUE(ReadBytes(fs::path(u) / "fw.bin.backup") == base);
    }
}

TEST_F(Rebase, AnImageOfTheWrongSizeOrABaseThatIsTheUnitsOwnFileChangesNothing)
{
    struct Case {
        const char* what;
        const char* file;
        std::size_t size; // 0: the file stays as it is
        const char* newBase;
    };
    const Case cases[] = {
        {"short firmware", "fw.bin", ImageSize - 1, "new.bin"},
        {"short base", "new.bin", ImageSize - 16, "new.bin"},
        {"long base", "new.bin", ImageSize + 1, "new.bin"},
        {"empty base", "new.bin", 1, "new.bin"},
        {"base is the backup", nullptr, 0, "fw.bin.backup"},
        {"base is the firmware", nullptr, 0, "fw.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string u = MakeUnit(kUnits[3], "unit");
        if (c.file) {
            Bytes bytes = ReadBytes(fs::path(u) / c.file);
            bytes.resize(c.size == 1 ? 0 : c.size, 7);
            WriteBytes(fs::path(u) / c.file, bytes);
        }
        const auto before = Snapshot(fs::path(u));
        if (c.file) {
            const RebaseOutcome out = RebaseIn(u, c.newBase);
            EXPECT_EQ(out.message, texts::kWrongImageBoth);
            EXPECT_EQ(out.file, u + "/" + c.file);
        } else {
            try {
                RebaseIn(u, c.newBase);
                ADD_FAILURE() << "not refused";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.ErrorCode(), kSameFile);
            }
        }
        EXPECT_TRUE(Snapshot(fs::path(u)) == before);
    }
}

// Every old file's bytes stand under some name; where the journal stands
// the firmware is refused to every other writer and nothing is changed by
// trying; where it does not, the unit's own names are as they were.
void ExpectNothingLost(const std::string& folder, const std::map<std::string, Bytes>& olds,
                       bool& journalStood)
{
    const fs::path at = folder;
    const auto now = Snapshot(at);
    for (const auto& [file, bytes] : olds)
        EXPECT_TRUE(std::any_of(now.begin(), now.end(), [&](const auto& f) { return f.second == bytes; }))
            << file << " is lost";
    journalStood = now.count("fw.bin.rebasing") > 0;
    const std::string fw = folder + "/fw.bin";
    if (journalStood) {
        RecordingLog log;
        Messages messages;
        for (Op op : kOps) {
            try {
                RunOp(op, fw, "data.bin", "keys.bin", log, messages);
                ADD_FAILURE() << OpName(op) << " ran during an unfinished rebase";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.ErrorCode(), kFileInUse);
                EXPECT_EQ(e.File(), fw);
                EXPECT_NE(e.Reason().find("rebase"), std::string::npos);
            }
        }
        EXPECT_THROW(Restore(fw, fw + ".backup"), EInOutError);
        // The sweep of temporaries leaves what the journal needs.
        SweepTemporaries(fw);
        EXPECT_TRUE(Snapshot(at) == now);
    } else if (!now.count("fw.bin.before-rebase-1")) {
        for (const auto& [file, bytes] : olds)
            EXPECT_TRUE(now.count(file) && now.at(file) == bytes) << file << " changed";
    }
}

TEST_F(Rebase, ARunFailedAtAnyCallLosesNothingAndTheNextRebaseFinishesIt)
{
    UseFastFolder();
    const UnitKind& kind = kUnits[3];
    sys::ResetCalls();
    RebaseIn(MakeUnit(kind, "clean"));
    const long calls = sys::CallCount();
    ASSERT_GT(calls, 10);
    int before = 0, after = 0;
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        const std::string u = MakeUnit(kind, "unit");
        sys::ResetCalls();
        sys::FailCall(k, kIoFault);
        std::optional<RebaseOutcome> done;
        try {
            done = RebaseIn(u);
        } catch (const EInOutError&) {
        }
        sys::ClearFault();
        if (done) {
            // A refused flush or look the run could go on past.
            ExpectFinished(u, kind, done->number);
            continue;
        }
        bool journal = false;
        ExpectNothingLost(u, olds, journal);
        ++(journal ? after : before);
        const RebaseOutcome out = RebaseIn(u);
        EXPECT_EQ(out.resumed, journal);
        // A failed look may make a name count as taken: the number is the
        // first free one the run saw, never one in use.
        ExpectFinished(u, kind, out.number);
    }
    // Failures on both sides of the journal were met.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
}

TEST_F(Rebase, AnUnfinishedRebaseIsFinishedOnlyWithItsOwnBaseAndStaleStagedFilesGo)
{
    const UnitKind& kind = kUnits[3];
    const std::string clean = MakeUnit(kind, "clean");
    long firstMove = 0;
    sys::ResetCalls();
    // The first move of a name once the journal stands.
    sys::OnCall([&](long n, const char* call) {
        if (!firstMove && std::strcmp(call, "RenameNoReplace") == 0 &&
            fs::exists(fs::path(clean) / "fw.bin.rebasing"))
            firstMove = n;
    });
    RebaseIn(clean);
    sys::OnCall(nullptr);
    ASSERT_GT(firstMove, 0);

    const std::string u = MakeUnit(kind, "unit");
    sys::ResetCalls();
    sys::FailCall(firstMove, kIoFault);
    EXPECT_THROW(RebaseIn(u), EInOutError);
    sys::ClearFault();
    ASSERT_TRUE(fs::exists(fs::path(u) / "fw.bin.rebasing"));
    const auto stuck = Snapshot(fs::path(u));
    for (const char* staged : {"fw.bin.rebase-new", "fw.bin.backup.rebase-new", "fw.bin.backup1.rebase-new"})
        EXPECT_TRUE(stuck.count(staged)) << staged;

    WriteBytes(fs::path(u) / "other.bin", RandomBytes(ImageSize, 13));
    const RebaseOutcome refused = RebaseIn(u, "other.bin");
    EXPECT_EQ(refused.verdict, Verdict::Refused);
    EXPECT_NE(refused.message.find("new.bin"), std::string::npos) << refused.message;
    auto now = Snapshot(fs::path(u));
    now.erase("other.bin");
    EXPECT_TRUE(now == stuck);

    const RebaseOutcome done = RebaseIn(u);
    EXPECT_TRUE(done.resumed);
    ExpectFinished(u, kind, 1);

    // Staged files that no journal speaks for are a run's that never began
    // its moves: they go, and the rebase starts over.
    const UnitKind& settingsOnly = kUnits[1];
    const std::string v = MakeUnit(settingsOnly, "stale");
    WriteBytes(fs::path(v) / "fw.bin.rebase-new", RandomBytes(100, 14));
    WriteBytes(fs::path(v) / "fw.bin.backup1.rebase-new", RandomBytes(ImageSize, 15));
    EXPECT_FALSE(RebaseIn(v).resumed);
    ExpectFinished(v, settingsOnly, 1);
}

TEST_F(Rebase, NamesMoveOnlyOntoFreeNamesEvenWhileTheFirmwareIsLocked)
{
    const Bytes other = RandomBytes(1000, 31);
    WriteBytes(dir / "taken.bin", other);
    {
        // The lock's own open of the firmware must not keep its name from
        // moving (on Windows every open of ours shares deletion).
        FirmwareLock lock("fw.bin");
        EXPECT_FALSE(MoveName("fw.bin", "taken.bin"));
        EXPECT_TRUE(ReadBytes(dir / "taken.bin") == other);
        EXPECT_TRUE(MoveName("fw.bin", "moved.bin"));
    }
    EXPECT_FALSE(fs::exists(dir / "fw.bin"));
    EXPECT_TRUE(ReadBytes(dir / "moved.bin") == image);
    EXPECT_THROW(MoveName("fw.bin", "again.bin"), EInOutError);

    // A whole new file replaces what stands under its name.
    WriteNewFile("taken.bin", data.data(), data.size(), "moved.bin");
    EXPECT_TRUE(ReadBytes(dir / "taken.bin") == data);
    RemoveFile("taken.bin");
    EXPECT_FALSE(fs::exists(dir / "taken.bin"));
    EXPECT_NO_THROW(RemoveFile("taken.bin"));
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(Rebase, EachStateANameCanBeLeftInSettlesToTheSameEndAndSettlingAgainChangesNothing)
{
    const Bytes oldBytes = RandomBytes(1000, 41), newBytes = RandomBytes(1000, 42);
    const Bytes other = RandomBytes(1000, 43);
    using Files = std::map<std::string, Bytes>;
    const std::string name = "fw.bin", staged = "fw.bin.rebase-new",
                      kept = "fw.bin.before-rebase-1";
    const Files settled = {{name, newBytes}, {kept, oldBytes}};
    struct State {
        const char* what;
        Files files;
        // Names that are a second link of another's file: {link, of}.
        std::vector<std::pair<std::string, std::string>> links;
        Files end;
        bool refused = false;
        // The old file leaves the name (moved, or a second link removed):
        // the folder is flushed before the staged file takes it.
        bool flushBeforePlace = false;
    };
    const State states[] = {
        // (staged, name, name is staged, name is kept) -> steps
        {"settled: nothing staged", settled, {}, settled},
        {"nothing staged, no file of the family", {}, {}, {}},
        {"the old file and the staged one under their names", {{name, oldBytes}, {staged, newBytes}},
         {}, settled, false, true},
        {"the old file's move half made: name and kept name on it",
         {{name, oldBytes}, {staged, newBytes}}, {{kept, name}}, settled, false, true},
        {"the old file kept, the name free", {{kept, oldBytes}, {staged, newBytes}}, {}, settled},
        {"the staged file's move half made: name and staged name on it",
         {{kept, oldBytes}, {staged, newBytes}}, {{name, staged}}, settled},
        {"the kept name taken by a file this rebase did not make",
         {{name, oldBytes}, {staged, newBytes}, {kept, other}}, {},
         {{name, oldBytes}, {staged, newBytes}, {kept, other}}, true},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.what);
        const fs::path at = dir / "settle";
        fs::remove_all(at);
        fs::create_directory(at);
        for (const auto& [file, bytes] : st.files)
            WriteBytes(at / file, bytes);
        for (const auto& [link, of] : st.links)
            fs::create_hard_link(at / of, at / link);
        const std::string path = (at / name).string();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (st.refused) {
                try {
                    SettleRebasedName(path, 1);
                    ADD_FAILURE() << "the taken name was not refused";
                } catch (const EInOutError& e) {
                    EXPECT_EQ(e.ErrorCode(), kAccessDenied);
                    EXPECT_EQ(e.File(), (at / kept).string());
                }
            } else {
                std::vector<std::string> calls;
                sys::OnCall([&](long, const char* call) { calls.push_back(call); });
                EXPECT_TRUE(SettleRebasedName(path, 1));
                sys::OnCall(nullptr);
#ifndef _WIN32
                // (Windows writes each move through, with no flush of the seam's.)
                if (run == 1 && st.flushBeforePlace) {
                    const auto first = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
                        return c == "Unlink" || c == "RenameNoReplace";
                    });
                    const auto place = std::find(calls.rbegin(), calls.rend(), "RenameNoReplace");
                    ASSERT_NE(place, calls.rend());
                    const auto last = place.base() - 1;
                    ASSERT_LT(first, last);
                    EXPECT_TRUE(std::find(first, last, "Fsync") != last ||
                                std::find(first, last, "Syncfs") != last)
                        << "the staged file took the name before the folder was flushed";
                }
#endif
            }
            EXPECT_TRUE(Snapshot(at) == st.end);
            if (!st.refused && st.end.count(name)) {
                EXPECT_FALSE(fs::equivalent(at / name, at / kept));
            }
        }
    }
}

TEST_F(Rebase, AJournalIsReadOnlyAsARebaseWritesItAnyOtherFileIsForeignAndRefused)
{
    const std::string head = "brennic rebase journal 1\n";
    const std::string body = "number 3\nregions keys settings\nfamilies .backup .backup1\n"
                             "base-hash 0123456789abcdef\n";
    const std::string whole = head + body + "base new.bin";
    struct Valid {
        const char* what;
        std::string text;
        int number;
        RebaseRegions regions;
        std::vector<std::string> families;
        std::string base;
    };
    const Valid valid[] = {
        {"as written", whole, 3, {true, true}, {".backup", ".backup1"}, "new.bin"},
        {"no region, no family",
         head + "number 12\nregions\nfamilies\nbase-hash ffffffffffffffff\nbase b",
         12, {false, false}, {}, "b"},
        {"one of each, the other order",
         head + "number 1\nregions settings\nfamilies .backup1\nbase-hash 0000000000000000\n"
                "base x",
         1, {false, true}, {".backup1"}, "x"},
        {"a base whose name holds spaces and a line break",
         head + body + "base my new\nbase .bin ", 3, {true, true}, {".backup", ".backup1"},
         "my new\nbase .bin "},
    };
    const auto put = [&](const std::string& text) {
        WriteBytes(dir / "fw.bin.rebasing", Bytes(text.begin(), text.end()));
    };
    for (const Valid& v : valid) {
        SCOPED_TRACE(v.what);
        put(v.text);
        const std::optional<RebaseJournal> j = ReadRebaseJournal("fw.bin");
        ASSERT_TRUE(j);
        EXPECT_EQ(j->number, v.number);
        EXPECT_EQ(j->regions.keys, v.regions.keys);
        EXPECT_EQ(j->regions.settings, v.regions.settings);
        EXPECT_EQ(j->families, v.families);
        EXPECT_EQ(j->base, v.base);
        try {
            RefuseDuringRebase("fw.bin");
            ADD_FAILURE() << "not refused";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), kFileInUse);
            EXPECT_EQ(e.File(), "fw.bin");
            EXPECT_NE(e.Reason().find("brennic-cli rebase fw.bin " + v.base + "\""),
                      std::string::npos) << e.Reason();
        }
    }

    const struct {
        const char* what;
        std::string text;
    } foreign[] = {
        // The second families line must not hide the first's unknown family.
        {"an unknown family, then a known one",
         head + "number 1\nregions keys\nfamilies .backup/../../victim\nfamilies .backup\n"
                "base-hash 0123456789abcdef\nbase new.bin"},
        {"an unknown family", head + "number 1\nregions keys\nfamilies .backup2\n"
                                     "base-hash 0123456789abcdef\nbase new.bin"},
        {"a family that leads elsewhere", head + "number 1\nregions keys\nfamilies ../x.backup\n"
                                                 "base-hash 0123456789abcdef\nbase new.bin"},
        {"a family twice", head + "number 1\nregions keys\nfamilies .backup .backup\n"
                                  "base-hash 0123456789abcdef\nbase new.bin"},
        {"families twice", head + "number 1\nregions keys\nfamilies .backup\nfamilies .backup1\n"
                                  "base-hash 0123456789abcdef\nbase new.bin"},
        {"number twice", head + "number 1\n" + body + "base new.bin"},
        {"regions twice", head + "number 1\nregions keys\nregions keys\nfamilies\n"
                                 "base-hash 0123456789abcdef\nbase new.bin"},
        {"base-hash twice", head + body + "base-hash 0123456789abcdef\nbase new.bin"},
        {"no base line", head + body},
        {"no base line, no line break", head + body.substr(0, body.size() - 1)},
        {"an empty base", head + body + "base "},
        {"a base line without its space", head + body + "base"},
        {"a region other than keys and settings", head + "number 1\nregions keys firmware\n"
                                                         "families\nbase-hash 0123456789abcdef\n"
                                                         "base new.bin"},
        {"a region twice", head + "number 1\nregions settings settings\nfamilies\n"
                                  "base-hash 0123456789abcdef\nbase new.bin"},
        {"no regions line", head + "number 1\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"no number", head + "regions\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"number 0", head + "number 0\nregions\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"a negative number",
         head + "number -1\nregions\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"a number and more",
         head + "number 1 2\nregions\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"a huge number",
         head + "number 99999999999\nregions\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"a short hash", head + "number 1\nregions\nfamilies\nbase-hash 0123\nbase n"},
        {"a hash in capitals",
         head + "number 1\nregions\nfamilies\nbase-hash 0123456789ABCDEF\nbase n"},
        {"lines out of their order",
         head + "regions\nnumber 1\nfamilies\nbase-hash 0123456789abcdef\nbase n"},
        {"a line of another kind", head + "number 1\nregions\nfamilies\nkind x\n"
                                          "base-hash 0123456789abcdef\nbase n"},
        {"two spaces", head + "number 1\nregions\nfamilies  .backup\n"
                              "base-hash 0123456789abcdef\nbase n"},
        {"another head", "brennic rebase journal 2\n" + body + "base new.bin"},
        {"no head", body + "base new.bin"},
        {"an empty file", ""},
        {"longer than any journal", whole + std::string(70000, 'n')},
    };
    // Spelt as the rebase below joins it with its folder, on every system.
    const std::string fw = dir.path().string() + "/fw.bin", journal = fw + ".rebasing";
    const auto expectForeign = [&](const std::function<void()>& run) {
        try {
            run();
            ADD_FAILURE() << "taken for a journal of ours";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), kForeignJournal);
            EXPECT_STREQ(e.what(), "Not a rebase journal of brennic");
            EXPECT_EQ(e.File(), journal);
            EXPECT_EQ(e.Reason(), journal + " is not a rebase journal of brennic: move it away");
        }
    };
    WriteBytes(dir / "fw.bin.backup", image);
    WriteBytes(dir / "new.bin", base);
    for (const auto& f : foreign) {
        SCOPED_TRACE(f.what);
        put(f.text);
        const auto before = Snapshot(dir.path());
        expectForeign([&] { ReadRebaseJournal(fw); });
        // Everyone who reads it refuses it as what it is, and nothing moves.
        expectForeign([&] { RefuseDuringRebase(fw); });
        expectForeign([&] { RebaseIn(dir.path().string()); });
        expectForeign([&] {
            RecordingLog log;
            Messages messages;
            RunOp(Op::AddSettings, fw, "data.bin", "keys.bin", log, messages);
        });
        EXPECT_TRUE(Snapshot(dir.path()) == before);
    }

    // Nor is a folder under the journal's name one.
    fs::remove(dir / "fw.bin.rebasing");
    fs::create_directory(dir / "fw.bin.rebasing");
    expectForeign([&] { ReadRebaseJournal(fw); });
    expectForeign([&] { RefuseDuringRebase(fw); });
}

#ifndef _WIN32
// What a file system that writes names out of order could keep after a
// power cut is only safe if the folder is flushed between the steps that
// must reach the disk in order: each old file's move to its kept name
// before its staged file takes the name, and the journal's removal before
// the run returns. Each call the run makes is seen with the folder as it
// stood just before it, so the listing at the next call (or at the end)
// shows what that call did. (Not on Windows, where each move is written
// through and the folder's flush is no call of the seam.)
TEST_F(Rebase, TheFolderIsFlushedBetweenEachKeepAndItsPlaceAndAfterTheJournalGoes)
{
    const UnitKind& kind = kUnits[3];
    const std::string u = MakeUnit(kind, "unit");
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::path(u)))
            names.insert(e.path().filename().string());
        return names;
    };
    std::vector<std::string> calls;
    std::vector<std::set<std::string>> before;
    sys::ResetCalls();
    sys::OnCall([&](long, const char* call) {
        calls.push_back(call);
        before.push_back(listing());
    });
    const RebaseOutcome out = RebaseIn(u);
    sys::OnCall(nullptr);
    ASSERT_TRUE(out.durable);
    ExpectFinished(u, kind, 1);
    before.push_back(listing());

    // The call after which `name` first stood, or stood no more.
    const auto made = [&](const std::string& name) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!before[i].count(name) && before[i + 1].count(name))
                return static_cast<long>(i);
        return -1L;
    };
    const auto gone = [&](const std::string& name) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (before[i].count(name) && !before[i + 1].count(name))
                return static_cast<long>(i);
        return -1L;
    };
    const auto flushed = [&](long after, long until) {
        for (long i = after + 1; i < until; ++i)
            if (calls[static_cast<std::size_t>(i)] == "Fsync" ||
                calls[static_cast<std::size_t>(i)] == "Syncfs")
                return true;
        return false;
    };
    const long end = static_cast<long>(calls.size());
    long lastPlace = -1;
    for (const std::string name : {"fw.bin.backup", "fw.bin.backup1", "fw.bin"}) {
        SCOPED_TRACE(name);
        const long keep = made(name + ".before-rebase-1");
        const long place = gone(name + ".rebase-new");
        ASSERT_GE(keep, 0);
        ASSERT_GT(place, keep);
        EXPECT_TRUE(flushed(keep, place)) << "the staged file took the name before the old "
                                             "file's kept name was flushed";
        lastPlace = std::max(lastPlace, place);
    }
    const long journal = gone("fw.bin.rebasing");
    ASSERT_GT(journal, lastPlace);
    EXPECT_TRUE(flushed(lastPlace, journal)) << "the journal went before the names were flushed";
    EXPECT_TRUE(flushed(journal, end)) << "the run returned before the journal's removal was "
                                          "flushed";
}

TEST_F(Rebase, ARunKilledAtAnyCallLosesNothingAndTheNextRebaseFinishesIt)
{
    UseFastFolder();
    const UnitKind& kind = kUnits[3];
    // Killed at every call that makes, moves, flushes or removes a name (the
    // moments between two states of the folder); the many reads and writes
    // of bytes between them are the failed-call case's.
    std::vector<std::string> names;
    sys::ResetCalls();
    sys::OnCall([&](long, const char* call) { names.push_back(call); });
    RebaseIn(MakeUnit(kind, "clean"));
    sys::OnCall(nullptr);
    int killed = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE(k);
        if (k <= static_cast<long>(names.size())) {
            const std::string& call = names[static_cast<std::size_t>(k - 1)];
            if (call == "Read" || call == "Write" || call == "Fstat" || call == "Stat" ||
                call == "Lstat")
                continue;
        }
        ++killed;
        const std::string u = MakeUnit(kind, "unit");
        const int status = RunInChild([&] {
            sys::ResetCalls();
            sys::OnCall([k](long n, const char*) {
                if (n == k)
                    ::raise(SIGKILL);
            });
            RebaseIn(u);
            return 0;
        });
        if (status == 0) {
            ExpectFinished(u, kind, 1);
            break; // the run got past its last call
        }
        ASSERT_GT(killed, 0);
        ASSERT_EQ(status, 1000 + SIGKILL);
        bool journal = false;
        ExpectNothingLost(u, olds, journal);
        if (!journal && fs::exists(fs::path(u) / "fw.bin.before-rebase-1")) {
            // Ended after its last move: nothing is left to do.
            ExpectFinished(u, kind, 1);
            continue;
        }
        const RebaseOutcome out = RebaseIn(u);
        EXPECT_EQ(out.resumed, journal);
        ExpectFinished(u, kind, out.number);
    }
}
#endif

} // namespace
