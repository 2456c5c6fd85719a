// Files that another user may have planted, and names that cannot move: the
// gate refuses them for rebase and extract before anything is written, as it
// does for the operations.

#include "io/EInOutError.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

constexpr uid_t kRoot = 0, kNobody = 65534;

// Every name in the folder with its content, links as where they lead.
std::map<std::string, Bytes> Snapshot(const fs::path& dir)
{
    // Keys are paths relative to the folder and sorted by the map, so two snapshots compare equal
    // whatever order the iterator yields. Folders, modes and owners are not entered.
    std::map<std::string, Bytes> files;
    // The link test has to come first: is_regular_file follows a link, so the second branch would
    // otherwise read the target's bytes under the link's name.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (fs::is_symlink(e.path()))
            files[e.path().lexically_relative(dir).string()] = {'-', '>'};
        else if (e.is_regular_file())
            files[e.path().lexically_relative(dir).string()] = ReadBytes(e.path());
    return files;
}

// lchown changes a link itself, where chown would change the file it leads to; the row that plants
// a link as u.keys depends on that. A failed assertion leaves only this helper, and the calling
// test goes on.
void Own(const fs::path& p, uid_t owner) { ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0); }

// The error a run ends with: its code, or 0 when it ended without one.
int CodeOf(const std::function<void()>& run, std::string* reason = nullptr)
{
    // Only EInOutError becomes a code; another exception goes on to the test and fails it. Without
    // an error the caller's string stays as it was.
    try {
        run();
    } catch (const EInOutError& e) {
        if (reason)
            *reason = e.Reason();
        return e.ErrorCode();
    }
    return 0;
}

TEST_F(Hostile, PlantedFilesAreRefusedByRebaseAndExtractBeforeAnythingIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    const Bytes planted = RandomBytes(ImageSize, 70);
    const struct {
        const char* what;
        mode_t folderMode;
        std::function<void()> plant;
        std::function<void()> run;
        const char* named; // the file the reason names
    } table[] = {
        {"another user's journal and staged image make rebase install that image", 01777,
         [&] {
             WriteBytes(dir / "fw.bin.rebase-new", planted);
             Own(dir / "fw.bin.rebase-new", kNobody);
             // The journal names new.bin, the same base that the run below is given, so the base
             // name alone does not set it apart from a journal of that run.
             const std::string journal = "brennic rebase journal 1\nnumber 1\nregions keys\n"
                                         "families\nbase-hash 0000000000000000\nbase new.bin";
             WriteBytes(dir / "fw.bin.rebasing", Bytes(journal.begin(), journal.end()));
             Own(dir / "fw.bin.rebasing", kNobody);
         },
         [] { RebaseUnit("fw.bin", "new.bin", std::nullopt); }, "fw.bin.rebasing"},
        {"another user's backup would be carried by rebase", 01777,
         [&] {
             WriteBytes(dir / "fw.bin.backup", planted);
             Own(dir / "fw.bin.backup", kNobody);
         },
         [] { RebaseUnit("fw.bin", "new.bin", std::nullopt); }, "fw.bin.backup"},
        {"the same in a folder everyone writes without the sticky bit", 0777,
         [&] {
             WriteBytes(dir / "fw.bin.backup", planted);
             Own(dir / "fw.bin.backup", kNobody);
         },
         [] { RebaseUnit("fw.bin", "new.bin", std::nullopt); }, "fw.bin.backup"},
        {"extract --force through another user's link", 01777,
         [&] {
             // The victim lies inside the folder, so Snapshot records its bytes and a write
             // through the link would show as a change.
             fs::create_symlink(dir / "elsewhere" / "victim", dir / "u.keys");
             Own(dir / "u.keys", kNobody);
         },
         [] { ExtractUnit("fw.bin", {{Source::Keys, "u.keys"}}, true); }, "u.keys"},
        {"extract --force through root's own link in a shared folder", 01777,
         [&] { fs::create_symlink(dir / "elsewhere" / "victim", dir / "u.keys"); },
         [] { ExtractUnit("fw.bin", {{Source::Keys, "u.keys"}}, true); }, "u.keys"},
        {"extract --force over another user's file", 01777,
         [&] {
             WriteBytes(dir / "u.keys", planted);
             Own(dir / "u.keys", kNobody);
             // Anyone may write this file, so its permission bits give no reason to refuse; what
             // sets it apart is its owner.
             fs::permissions(dir / "u.keys", fs::perms(0666));
         },
         [] { ExtractUnit("fw.bin", {{Source::Keys, "u.keys"}}, true); }, "u.keys"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        ::chmod(dir.path().c_str(), 0755);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        WriteBytes(dir / "new.bin", RandomBytes(ImageSize, 71));
        fs::create_directory(dir / "elsewhere");
        WriteBytes(dir / "elsewhere" / "victim", planted);
        c.plant();
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
        // Taken after planting, so the planted files count as the expected state and a gate that
        // removed them would fail too.
        const auto before = Snapshot(dir.path());
        std::string reason;
        EXPECT_EQ(CodeOf(c.run, &reason), kAccessDenied);
        // rfind with position 0 can match only at the start, so this is a prefix test: a reason
        // opening with fw.bin.rebasing gives 0, one opening with fw.bin.rebase-new gives npos.
        EXPECT_EQ(reason.rfind(c.named, 0), 0u) << reason;
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "a refused run changed a file";
    }
    ::chmod(dir.path().c_str(), 0755);
}

TEST_F(Hostile, RebaseRefusesANameItCannotMoveBeforeItWritesItsJournal)
{
    WriteBytes(dir / "new.bin", RandomBytes(ImageSize, 72));
    // A real run makes fw.bin.backup1, the name the rebase would have to move.
    ASSERT_EQ(Run(Op::AddKeys), kDone);
    const struct {
        const char* what;
        const char* flag; // chattr's
    } table[] = {{"an immutable backup", "+i"}, {"an append-only backup", "+a"}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        // The name is relative, so the shell finds it only while the fixture's folder is the
        // working directory. chattr also fails without the needed privilege, which skips the test
        // as well.
        if (std::system(("chattr " + std::string(c.flag) + " fw.bin.backup1 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "this file system keeps no such flag";
        const auto before = Snapshot(dir.path());
        std::string reason;
        const int code = CodeOf([] { RebaseUnit("fw.bin", "new.bin", std::nullopt); }, &reason);
        // The flag comes off before the checks, or the file would carry both flags in the second
        // row and could not be deleted afterwards. Adding 1 to the pointer drops the plus sign: +i
        // becomes chattr -i.
        std::system(("chattr -" + std::string(c.flag + 1) + " fw.bin.backup1").c_str());
        EXPECT_EQ(code, kAccessDenied);
        EXPECT_EQ(reason.rfind("fw.bin.backup1 cannot be replaced", 0), 0u) << reason;
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "the rebase began";
    }
}

TEST_F(Hostile, RebaseOfALinkedFirmwareIsRefusedAndKeepsNoLink)
{
    // Keeping the link as FIRMWARE.before-rebase-N would keep no image: the
    // live file behind it would be the only copy.
    WriteBytes(dir / "new.bin", RandomBytes(ImageSize, 73));
    fs::create_directory(dir / "real");
    fs::rename(dir / "fw.bin", dir / "real" / "fw.bin");
    fs::create_symlink("real/fw.bin", dir / "fw.bin");
    const auto before = Snapshot(dir.path());
    std::string reason;
    EXPECT_EQ(CodeOf([] { RebaseUnit("fw.bin", "new.bin", std::nullopt); }, &reason), kAccessDenied);
    // The link holds real/fw.bin, and the reason shows it from the link's own folder, as
    // ./real/fw.bin.
    EXPECT_EQ(reason, "fw.bin is a link to ./real/fw.bin, and a rebase moves names: it would keep "
                      "the link, not the image; rebase the file itself, under its own name");
    EXPECT_TRUE(Snapshot(dir.path()) == before);
    // The file itself rebases.
    EXPECT_EQ(RebaseUnit("real/fw.bin", "new.bin", std::nullopt).verdict, Verdict::Done);
}

} // namespace
