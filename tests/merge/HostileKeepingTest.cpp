// Attributes, ACLs and owners that must survive the replace, and files of
// other users that a run must not trust.

#include "io/EInOutError.h"
#include "merge/Inspect.h"
#include "merge/Restore.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// --------------------------------------------------------------- keeping

// A POSIX ACL as the system stores it in "system.posix_acl_access".
std::string AclGrantingWriteTo(uint32_t uid)
{
    // Eight bytes without padding, the size of one stored entry, so the array below can be
    // appended as raw bytes. That also relies on a little-endian machine, as the stored fields are
    // little-endian.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    // Permission bits are 4 for read and 2 for write. The kernel wants the entries in this tag
    // order, and a named user requires a mask entry. 0xFFFFFFFF stands for no id.
    const Entry entries[] = {
        {0x01, 6, 0xFFFFFFFF}, // owner rw
        {0x02, 6, uid},        // the named user rw
        {0x04, 4, 0xFFFFFFFF}, // group r
        {0x10, 6, 0xFFFFFFFF}, // mask rw
        {0x20, 4, 0xFFFFFFFF}, // others r
    };
    // The header is a 4-byte little-endian version number, so setting its first byte to 2 is
    // enough. The whole value is 4 + 5 * 8 = 44 bytes.
    std::string acl(4, '\0');
    acl[0] = 2; // version
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

std::string Xattr(const fs::path& p, const char* name)
{
    char buf[512];
    // A missing attribute and one over 512 bytes both give an empty string, which fails a
    // comparison with the expected value instead of ending the test.
    const ssize_t n = ::getxattr(p.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST_F(Hostile, TheNewImageAndTheBackupKeepAttributesAndTheAcl)
{
    const std::string acl = AclGrantingWriteTo(65534);
    if (::setxattr("fw.bin", "user.batch", "A-17", 4, 0) != 0 ||
        ::setxattr("fw.bin", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes or ACLs: " << std::strerror(errno);
    // Read after the ACL is set, because that changes the mode: the mask takes the group's place,
    // so owner rw, mask rw and others r show as 0664.
    const auto mode = fs::status(dir / "fw.bin").permissions();
    ASSERT_EQ(Run(Op::AddSettings), kDone);
    for (const char* name : {"fw.bin", "fw.bin.backup"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Xattr(dir / name, "user.batch"), "A-17");
        EXPECT_EQ(Xattr(dir / name, "system.posix_acl_access"), acl);
        EXPECT_EQ(fs::status(dir / name).permissions(), mode);
    }
}

TEST_F(Hostile, ARunAsRootLeavesTheBackupToTheImagesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kNobody = 65534;
    // The last run here is an unprivileged one, and it has to create and replace names in this
    // folder.
    fs::permissions(dir.path(), fs::perms(0777));
    ASSERT_EQ(::chown("fw.bin", kNobody, kNobody), 0);
    fs::permissions(dir / "fw.bin", fs::perms(0640));
    ASSERT_EQ(Run(Op::AddKeys), kDone);
    for (const char* name : {"fw.bin", "fw.bin.backup1"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // The owner's own later runs still work.
    EXPECT_EQ(RunUnprivileged([&] { return Run(Op::AddKeys); }), kDone);
}

TEST_F(Hostile, AnotherUsersFirmwareInAStickyFolderIsRefusedBeforeThePlan)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    // In a sticky folder a name can be replaced only by the file's owner, the folder's owner or
    // root, so write permission on fw.bin does not let this run replace it.
    fs::permissions(dir.path(), fs::perms(01777));
    fs::permissions(dir / "fw.bin", fs::perms(0666)); // writable, yet not ours
    WriteBytes(dir / "fw.bin.backup", image);
    fs::permissions(dir / "fw.bin.backup", fs::perms(0644));
    // The lambda answers by its result, not by expectations: 0 for the refusal with the expected
    // log, 1 when no error came, 2 for another code or log.
    const int rc = RunUnprivileged([&] {
        RecordingLog log;
        Messages messages;
        try {
            AddSettings("fw.bin", "data.bin", log, messages.Fn());
        } catch (const EInOutError& e) {
            // Refused by the gate, before even the backup is looked at.
            const std::vector<std::string> lines{"Делаю BackUp .backup"};
            if (e.ErrorCode() != 5 || log.lines != lines)
                std::fprintf(stderr, "got %d %s after %zu lines\n", e.ErrorCode(), e.what(), log.lines.size());
            return e.ErrorCode() == 5 && log.lines == lines ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(Hostile, ABackupAnotherUserMayHavePutInAStickyFolderIsNeverTheSource)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    constexpr uid_t kRoot = 0, kNobody = 65534, kOther = 4242;
    const Bytes planted = RandomBytes(ImageSize, 77);
    // A row is refused when others could have put the backup there and its owner is neither the
    // image's nor the folder's. In the fourth row nobody owns both image and backup, so it passes;
    // in the last, mode 01755 lets only the folder's owner create names, so the backup passes
    // although nobody owns it. Each row meets each of the four runs, which makes 32 cases.
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, firmwareOwner, backupOwner;
        bool asNobody;    // the run is nobody's, else root's
        bool throughLink; // the backups are links of backupOwner's to files of root's
        bool refused;
    } table[] = {
        {"root, nobody's backup", 01777, kRoot, kRoot, kNobody, false, false, true},
        {"root, nobody's link to a backup", 01777, kRoot, kRoot, kNobody, false, true, true},
        {"nobody, a third user's backup", 01777, kRoot, kNobody, kOther, true, false, true},
        {"root, a backup of the image's own owner", 01777, kRoot, kNobody, kNobody, false, false,
         false},
        {"root, a backup of the folder's owner", 01777, kNobody, kRoot, kNobody, false, false,
         false},
        // Without the sticky bit anyone may replace any name there.
        {"root, nobody's backup, no sticky bit", 0777, kRoot, kRoot, kNobody, false, false, true},
        {"root, nobody's backup, a folder its group writes", 0775, kRoot, kRoot, kNobody, false,
         false, true},
        {"root, a sticky folder only its owner writes in", 01755, kRoot, kRoot, kNobody, false,
         false, false},
    };
    // Check and Restore report a refusal by throwing, so this turns their result into a code like
    // Run's. The mask keeps it within the one byte that a process exit status can carry.
    const auto code = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const EInOutError& e) {
            return e.ErrorCode() & 0xFF;
        }
        return kDone;
    };
    const struct {
        const char* name;
        std::function<int()> run;
        // For the add runs and restore this derives from planted, not image, so a match proves
        // that the backup was the source; check must leave the image alone.
        std::function<Bytes()> made; // the firmware when the run is not refused
    } runs[] = {
        {"add-settings", [&] { return Run(Op::AddSettings); },
         [&] { return Make(Op::AddSettings, planted); }},
        {"add-keys", [&] { return Run(Op::AddKeys); }, [&] { return Make(Op::AddKeys, planted); }},
        {"check",
         [&] {
             return code([] {
                 Check(*FindOperation("add-settings"), "fw.bin", "data.bin", "");
             });
         },
         [&] { return image; }},
        {"restore", [&] { return code([] { Restore("fw.bin", "fw.bin.backup"); }); },
         [&] { return planted; }},
    };
    fs::create_directory(dir / "store");
    for (const auto& c : table) {
        for (const auto& r : runs) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename() != "store")
                    fs::remove_all(e.path());
            Write();
            ASSERT_EQ(::chown("fw.bin", c.firmwareOwner, c.firmwareOwner), 0);
            // add-settings reads .backup and add-keys .backup1, so both are planted and one setup
            // serves every run.
            for (const char* suffix : {".backup", ".backup1"}) {
                const std::string backup = std::string("fw.bin") + suffix;
                if (c.throughLink) {
                    WriteBytes(dir / "store" / backup, planted);
                    fs::create_symlink(dir / "store" / backup, backup);
                } else {
                    WriteBytes(backup, planted);
                }
                // lchown gives away the link and leaves its target to root, so the link row tests
                // the owner of the link itself.
                ASSERT_EQ(::lchown(backup.c_str(), c.backupOwner, c.backupOwner), 0);
            }
            ASSERT_EQ(::chown(dir.path().c_str(), c.folderOwner, c.folderOwner), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
            const int rc = c.asNobody ? RunUnprivileged(r.run) : RunInChild(r.run);
            ASSERT_EQ(::chown(dir.path().c_str(), kRoot, kRoot), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
            EXPECT_EQ(rc, c.refused ? kAccessDenied : kDone);
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (c.refused ? image : r.made()));
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == planted);
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == planted);
            EXPECT_TRUE(dir.Leftovers().empty());
        }
    }
}

TEST_F(Hostile, AFolderThatCannotBeListedStillGetsItsImageAndSaysSoTruly)
{
    // Write and search rights, no read right: the folder's flush after the
    // replace cannot be had, and that must not turn a done run into a
    // reported failure.
    fs::permissions(dir.path(), fs::perms(0777));
    fs::create_directory(dir / "box");
    for (const char* name : {"fw.bin", "data.bin", "keys.bin"})
        fs::rename(dir / name, dir / "box" / name);
    fs::permissions(dir / "box" / "fw.bin", fs::perms(0666));
    // Others get 3, write and search: enough to create and rename in box, too little to open the
    // folder for reading.
    fs::permissions(dir / "box", fs::perms(0733));
    const int rc = RunUnprivileged([&] {
        return RunCode(Op::AddKeysAndSettings, "box/fw.bin", "box/data.bin", "box/keys.bin");
    });
    // Leftovers has to list the folder, so the read right returns before the checks.
    fs::permissions(dir / "box", fs::perms(0755));
    EXPECT_EQ(rc, kDone);
    EXPECT_TRUE(ReadBytes(dir / "box" / "fw.bin") == Make(Op::AddKeysAndSettings, image));
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace
