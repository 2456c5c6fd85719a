// The merge under hostile but realistic use: runs racing on one image in
// real processes, runs killed at every point, devices, pipes and links where
// files belong, and attributes that must survive the replace.

#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Restore.h"
#include "io/Fault.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The seam ends the run with `sig` as it is about to put its image in place,
// when a named temporary shows in the folder.
void DieAtRename(int sig)
{
    sys::OnCall([sig](long, const char* call) {
        if (std::strcmp(call, "Rename") == 0)
            ::raise(sig);
    });
}

// Runs `body` in a child process; an alarm ends a child that hangs.
pid_t Spawn(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        int rc = kOtherFailure;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// The exit status, or 1000 + the signal that ended the child.
int Reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

int RunInChild(const std::function<int()>& body) { return Reap(Spawn(body)); }

bool Running(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Holds a child at the first call of a given name until the parent lets it
// go: the way to have one run hold the firmware at a chosen point.
class Gate {
public:
    Gate()
    {
        if (::pipe(held_) != 0 || ::pipe(go_) != 0)
            throw std::runtime_error("pipe");
    }
    ~Gate()
    {
        for (int fd : {held_[0], held_[1], go_[0], go_[1]})
            ::close(fd);
    }
    // In the child: stop at the first call named `call`.
    void HoldAt(const char* call)
    {
        sys::OnCall([this, call, done = false](long, const char* name) mutable {
            if (done || std::strcmp(name, call) != 0)
                return;
            done = true;
            char c = 'h';
            (void)!::write(held_[1], &c, 1);
            (void)!::read(go_[0], &c, 1);
        });
    }
    // In the parent: true once the child has stopped.
    bool WaitHeld()
    {
        pollfd p{held_[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        char c;
        return ::read(held_[0], &c, 1) == 1;
    }
    void Release()
    {
        char c = 'g';
        (void)!::write(go_[1], &c, 1);
    }

private:
    int held_[2];
    int go_[2];
};

class Hostile : public ImageFiles {
protected:
    void TearDown() override
    {
        sys::WithoutUnnamedFiles(false);
        sys::OnCall(nullptr);
        sys::ClearFault();
        SetLockWait(std::chrono::seconds(30));
    }
    int Run(Op op) { return Outcome(op, "fw.bin", "data.bin", "keys.bin"); }
    Bytes Make(Op op, const Bytes& source) const { return Expected(op, source, data, keys); }
    fs::path BackupOf(Op op) const { return dir / (std::string("fw.bin") + BackupSuffix(op)); }
};

// ------------------------------------------------------------------ races

TEST_F(Hostile, EveryPairOfRunsAtOnceTakesTurnsAndKeepsBothUpdates)
{
    // The first run is held inside its work (at its first write, inside the
    // backup copy, or just before the replace); the second must wait for it
    // and then act as if started afterwards.
    for (const char* holdAt : {"Write", "Rename"}) {
        for (Op first : kOps) {
            for (Op second : kOps) {
                SCOPED_TRACE(OpName(first) + " then " + OpName(second) + ", held at " + holdAt);
                for (Op op : kOps)
                    fs::remove(BackupOf(op));
                Write();
                Gate gate;
                const pid_t a = Spawn([&] {
                    gate.HoldAt(holdAt);
                    return Run(first);
                });
                ASSERT_TRUE(gate.WaitHeld());
                const pid_t b = Spawn([&] { return Run(second); });
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                EXPECT_TRUE(Running(b)) << "the second run did not wait";
                gate.Release();
                EXPECT_EQ(Reap(a), kDone);
                EXPECT_EQ(Reap(b), kDone);

                const Bytes afterFirst = Make(first, image);
                const Bytes secondSource = SameFamily(first, second) ? image : afterFirst;
                EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(second, secondSource));
                EXPECT_TRUE(ReadBytes(BackupOf(first)) == image);
                EXPECT_TRUE(ReadBytes(BackupOf(second)) == secondSource);
                EXPECT_TRUE(dir.Leftovers().empty());
            }
        }
    }
}

TEST_F(Hostile, ALockOnAFileSinceReplacedHoldsNoOneBack)
{
    // B waits on the file A is about to replace. Once A is done, B must
    // hold the new file, or a run C started then would run beside B.
    Gate gateA, gateB;
    const pid_t a = Spawn([&] {
        gateA.HoldAt("Write");
        return Run(Op::AddSettings);
    });
    ASSERT_TRUE(gateA.WaitHeld());
    const pid_t b = Spawn([&] {
        gateB.HoldAt("Write");
        return Run(Op::AddKeys);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gateA.Release();
    EXPECT_EQ(Reap(a), kDone);
    ASSERT_TRUE(gateB.WaitHeld());
    const pid_t c = Spawn([&] { return Run(Op::AddKeysAndSettings); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Running(c)) << "a run went ahead beside another";
    gateB.Release();
    EXPECT_EQ(Reap(b), kDone);
    EXPECT_EQ(Reap(c), kDone);
    // C rebuilt from the settings backup, the image before anything.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(Op::AddKeysAndSettings, image));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == Make(Op::AddSettings, image));
}

TEST_F(Hostile, RunsOnAMissingFirmwareOrThroughALinkTakeTurnsToo)
{
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* firstName; // the firmware as the first run names it
    } table[] = {
        // Only a backup is there: the first run makes the firmware, and the
        // second must find it made (its own backup is taken from it).
        {"missing firmware",
         [&](const fs::path& d) {
             WriteBytes(d / "fw.bin.backup", image);
             fs::remove(d / "fw.bin");
         },
         "fw.bin"},
        {"one through a link", [](const fs::path& d) { fs::create_symlink("fw.bin", d / "link.bin"); },
         "link.bin"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        row.make(dir.path());
        Gate gate;
        const pid_t a = Spawn([&] {
            gate.HoldAt("Write");
            return Outcome(Op::AddSettings, row.firstName, "data.bin", "keys.bin");
        });
        ASSERT_TRUE(gate.WaitHeld());
        const pid_t b = Spawn([&] { return Run(Op::AddKeys); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(Running(b));
        gate.Release();
        EXPECT_EQ(Reap(a), kDone);
        EXPECT_EQ(Reap(b), kDone);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == WithSettings(image, data));
    }
}

TEST_F(Hostile, AWaitThatRunsOutIsAClearErrorAndChangesNothing)
{
    Gate gate;
    const pid_t a = Spawn([&] {
        gate.HoldAt("Rename");
        return Run(Op::AddKeys);
    });
    ASSERT_TRUE(gate.WaitHeld());
    ExpectWaitRunsOut(image);
    gate.Release();
    EXPECT_EQ(Reap(a), kDone);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(Op::AddKeys, image));
}

TEST_F(Hostile, ACallersLockedStepsComeUnderTheRunsLockAroundAllItsWork)
{
    // What a caller decides in `begin` and records in `end` must be about
    // the files as this run finds and leaves them: begin before anything is
    // looked at or made, end once all is done, and no other run in between.
    const auto othersLockedOut = [] {
        SetLockWait(std::chrono::milliseconds(1));
        bool out = false;
        try {
            FirmwareLock other("fw.bin");
        } catch (const EInOutError& e) {
            out = e.ErrorCode() == 32;
        }
        SetLockWait(std::chrono::seconds(30));
        return out;
    };
    const Bytes shortData = RandomBytes(DataFileSize - 16, 4);
    const struct {
        const char* what;
        bool allow;           // what begin answers
        const char* dataName; // the data file the run is given
        std::vector<std::string> events;
        bool rebuilt;
    } table[] = {
        {"done", true, "data.bin", {"begin", "end"}, true},
        {"refused by begin", false, "data.bin", {"begin", "end"}, false},
        {"a wrong size", true, "short.bin", {"begin", "end", "message"}, false},
        {"a missing input", true, "missing.bin", {"begin", "end", "error"}, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        fs::remove(dir / "fw.bin.backup");
        Write();
        WriteBytes(dir / "short.bin", shortData);
        std::vector<std::string> events;
        LockedSteps steps;
        steps.begin = [&] {
            events.push_back("begin");
            EXPECT_TRUE(othersLockedOut());
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup")) << "begin came after the backup";
            return row.allow;
        };
        steps.end = [&] {
            events.push_back("end");
            // Once replaced, the firmware is a new file that the lock on
            // the old one does not cover (runs already waiting still wait).
            if (!row.rebuilt) {
                EXPECT_TRUE(othersLockedOut());
            }
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (row.rebuilt ? Make(Op::AddSettings, image) : image))
                << "end came before the run was over";
            EXPECT_TRUE(dir.Leftovers().empty()) << "end came while the run still had files open";
        };
        RecordingLog log;
        try {
            AddSettings("fw.bin", row.dataName, log,
                        [&](const std::string&) { events.push_back("message"); }, steps);
        } catch (const EInOutError&) {
            events.push_back("error");
        }
        EXPECT_EQ(events, row.events);
        EXPECT_FALSE(othersLockedOut()) << "the lock outlived the run";
        if (!row.allow) {
            EXPECT_EQ(log.lines, std::vector<std::string>{"Делаю BackUp .backup"});
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
        }
    }
}

TEST_F(Hostile, TheLockLeavesNoFileBehind)
{
    fs::remove(dir / "fw.bin");
    WriteBytes(dir / "fw.bin.backup", image);
    {
        FirmwareLock onMissing("fw.bin");
    }
    {
        FirmwareLock onFile("data.bin");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "fw.bin.backup", "keys.bin"}));
}

// ------------------------------------------------------------ interruptions

struct KillCase {
    int sig;
    bool backupBefore;
    bool unnamed; // the file system has unnamed temporary files
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << strsignal(c.sig) << (c.backupBefore ? ", backup there" : ", first run")
        << (c.unnamed ? "" : ", named temporaries only");
}

class KilledRun : public Hostile, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledRun, LeavesTheOldOrTheWholeImageAndNoTemporaryForLong)
{
    // Every call of a run is a point where the process may die. SIGTERM
    // leaves nothing at all; SIGKILL may leave a named temporary only for
    // the moment before the replace, and the next run clears it.
    const auto [sig, backupBefore, unnamed] = GetParam();
    sys::WithoutUnnamedFiles(!unnamed);
    const Op op = Op::AddKeysAndSettings;
    const Bytes old = RandomBytes(ImageSize, 9);
    auto prepare = [&] {
        WriteBytes(dir / "fw.bin", old);
        fs::remove(dir / "fw.bin.backup");
        if (backupBefore)
            WriteBytes(dir / "fw.bin.backup", image);
    };
    const Bytes& reference = backupBefore ? image : old;
    prepare();
    sys::ResetCalls();
    ASSERT_EQ(Run(op), kDone);
    const long calls = sys::CallCount();

    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(calls));
        prepare();
        const int status = RunInChild([&] {
            sys::ResetCalls();
            sys::OnCall([&](long at, const char*) {
                if (at == n)
                    ::raise(sig);
            });
            return Run(op);
        });
        EXPECT_EQ(status, 1000 + sig);
        const Bytes now = ReadBytes(dir / "fw.bin");
        EXPECT_TRUE(now == old || now == Make(op, reference));
        if (fs::exists(dir / "fw.bin.backup")) {
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
        }
        if (sig != SIGKILL) {
            EXPECT_TRUE(dir.Leftovers().empty());
        }
        ASSERT_EQ(Run(op), kDone);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(op, reference));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun,
                         ::testing::Values(KillCase{SIGKILL, false, true}, KillCase{SIGKILL, true, true},
                                           KillCase{SIGTERM, false, true}, KillCase{SIGTERM, true, true},
                                           KillCase{SIGKILL, false, false},
                                           KillCase{SIGTERM, false, false}),
                         [](const auto& info) {
                             return std::string(info.param.sig == SIGKILL ? "Kill" : "Term") +
                                    (info.param.backupBefore ? "_BackupThere" : "_FirstRun") +
                                    (info.param.unnamed ? "" : "_NamedTemporaries");
                         });

TEST_F(Hostile, ANamedTemporaryIsRemovedOnSigintSigtermAndSighup)
{
    // The moment the new image has a name of its own, before it replaces
    // the old one, is the only time a temporary shows in the folder.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Write();
        const int status = RunInChild([&] {
            DieAtRename(sig);
            return Run(Op::AddSettings);
        });
        EXPECT_EQ(status, 1000 + sig);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(Hostile, ALaterRunRemovesOnlyItsOwnFirmwaresLeftovers)
{
    // A run killed before the replace left its named temporary.
    const int status = RunInChild([&] {
        DieAtRename(SIGKILL);
        return Run(Op::AddSettings);
    });
    ASSERT_EQ(status, 1000 + SIGKILL);
    ASSERT_EQ(dir.Leftovers().size(), 1u);
    const std::string left = dir.Leftovers().front();
    // Neither a file of another program nor another firmware's temporary.
    WriteBytes(dir / ".brennic-mine.tmp", RandomBytes(10, 1));
    WriteBytes(dir / "other.bin", image);
    const int other = RunInChild([&] {
        DieAtRename(SIGKILL);
        return Outcome(Op::AddKeys, "other.bin", "data.bin", "keys.bin");
    });
    ASSERT_EQ(other, 1000 + SIGKILL);
    ASSERT_EQ(dir.Leftovers().size(), 3u);

    ASSERT_EQ(Run(Op::AddKeys), kDone);
    const auto now = dir.Leftovers();
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(std::count(now.begin(), now.end(), left), 0);
    EXPECT_TRUE(fs::exists(dir / ".brennic-mine.tmp"));
}

TEST_F(Hostile, RestoreRemovesWhatAKilledRunLeftForItsFirmware)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries only" : "unnamed temporaries");
        Write();
        const int status = RunInChild([&] {
            sys::WithoutUnnamedFiles(named);
            DieAtRename(SIGKILL);
            return Run(Op::AddSettings);
        });
        ASSERT_EQ(status, 1000 + SIGKILL);
        ASSERT_EQ(dir.Leftovers().size(), 1u);
        WriteBytes(dir / "other.bin", image);
        const int other = RunInChild([&] {
            DieAtRename(SIGKILL);
            return Outcome(Op::AddKeys, "other.bin", "data.bin", "keys.bin");
        });
        ASSERT_EQ(other, 1000 + SIGKILL);
        ASSERT_EQ(dir.Leftovers().size(), 2u);
        const std::string others = [&] {
            for (const std::string& left : dir.Leftovers()) {
                if (ReadBytes(left) == WithKeys(image, keys))
                    return left;
            }
            return std::string();
        }();
        ASSERT_FALSE(others.empty());

        EXPECT_TRUE(RestoreFirmware("fw.bin", "fw.bin.backup"));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        // Only the other firmware's temporary is still there.
        EXPECT_EQ(dir.Leftovers(), std::vector<std::string>{others});
        fs::remove(others);
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "other.bin.backup1");
    }
}

TEST_F(Hostile, AnAppendOnlyFolderGetsNoTemporaryItCouldNotRemove)
{
    // The firmware's name lies in an append-only folder and leads to an image
    // elsewhere, so the backup is made beside the name and the image is
    // replaced where it lives.
    fs::create_directory(dir / "kept");
    fs::create_directory(dir / "images");
    WriteBytes(dir / "images/fw.bin", image);
    fs::create_symlink("../images/fw.bin", dir / "kept/fw.bin");
    const AppendOnlyFolder kept(dir / "kept");
    if (!kept.Marked())
        GTEST_SKIP() << "the file system under " << dir.path() << " has no append-only folders";
    const auto namesIn = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "kept"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    // Without unnamed files the backup's copy would need a named temporary
    // that could never be removed: none is made, so there is no backup.
    const int named = RunInChild([&] {
        sys::WithoutUnnamedFiles(true);
        return Outcome(Op::AddSettings, "kept/fw.bin", "data.bin", "keys.bin");
    });
    EXPECT_EQ(named, 2);
    EXPECT_EQ(namesIn(), std::vector<std::string>{"fw.bin"});
    EXPECT_TRUE(ReadBytes(dir / "images/fw.bin") == image);

    // An unnamed copy takes its name in one step: the backup, meant to stay.
    EXPECT_EQ(Outcome(Op::AddSettings, "kept/fw.bin", "data.bin", "keys.bin"), kDone);
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"fw.bin", "fw.bin.backup"}));
    EXPECT_TRUE(ReadBytes(dir / "kept/fw.bin.backup") == image);
    EXPECT_TRUE(ReadBytes(dir / "images/fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(dir.Leftovers().empty());
}

// ---------------------------------------------- files that are not files

struct OddCase {
    const char* name;
    std::function<void(const fs::path&)> make; // in the scratch folder
    Op op;
    int outcome;
    const char* unchanged; // a file that must keep its content, or nullptr
};

TEST_F(Hostile, DevicesPipesAndFoldersAreNeverWrittenOrWaitedFor)
{
    auto fifo = [](const char* name) {
        return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); };
    };
    auto link = [](const char* to, const char* name) {
        return [to, name](const fs::path& d) {
            fs::remove(d / name);
            fs::create_symlink(to, d / name);
        };
    };
    const OddCase table[] = {
        {"FIFO as firmware", [&](const fs::path& d) { fs::remove(d / "fw.bin"); fifo("fw.bin")(d); },
         Op::AddSettings, 150, nullptr},
        {"FIFO as backup", fifo("fw.bin.backup1"), Op::AddKeys, 150, "fw.bin"},
        {"character device as firmware", link("/dev/null", "fw.bin"), Op::AddKeys, 150, nullptr},
        {"folder as firmware",
         [](const fs::path& d) { fs::remove(d / "fw.bin"); fs::create_directory(d / "fw.bin"); },
         Op::AddKeysAndSettings, 150, nullptr},
        {"folder as backup", [](const fs::path& d) { fs::create_directory(d / "fw.bin.backup"); },
         Op::AddSettings, 150, "fw.bin"},
        {"FIFO as data is a wrong size", [&](const fs::path& d) {
             fs::remove(d / "data.bin");
             fifo("data.bin")(d);
         },
         Op::AddSettings, kMessage, "fw.bin"},
        {"/dev/zero as keys is a wrong size", link("/dev/zero", "keys.bin"), Op::AddKeys, kMessage,
         "fw.bin"},
        {"firmware a link to its backup",
         [](const fs::path& d) {
             fs::rename(d / "fw.bin", d / "fw.bin.backup");
             fs::create_symlink("fw.bin.backup", d / "fw.bin");
         },
         Op::AddSettings, 151, "fw.bin.backup"},
        {"firmware a hard link of its backup",
         [](const fs::path& d) { fs::create_hard_link(d / "fw.bin", d / "fw.bin.backup1"); },
         Op::AddKeys, 151, "fw.bin"},
    };
    for (const OddCase& c : table) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        c.make(dir.path());
        const auto before = fs::symlink_status(dir / "fw.bin").type();
        EXPECT_EQ(RunInChild([&] { return Run(c.op); }), c.outcome);
        if (c.unchanged) {
            EXPECT_TRUE(ReadBytes(dir / c.unchanged) == image);
        }
        EXPECT_EQ(fs::symlink_status(dir / "fw.bin").type(), before);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
    // What was refused above is still what it was.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Hostile, ABlockDeviceIsNeverReplacedOrWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to attach a loop device";
    const Bytes disk = RandomBytes(ImageSize, 7);
    WriteBytes(dir / "disk.img", disk);
    const std::string attach = "losetup -f --show " + (dir / "disk.img").string() + " >loop.name 2>/dev/null";
    if (std::system(attach.c_str()) != 0)
        GTEST_SKIP() << "no loop device can be attached here";
    std::string device = [&] {
        std::ifstream f(dir / "loop.name");
        std::string s;
        std::getline(f, s);
        return s;
    }();
    fs::remove(dir / "loop.name");
    fs::remove(dir / "fw.bin");
    fs::create_symlink(device, dir / "fw.bin");
    WriteBytes(dir / "fw.bin.backup", image);
    EXPECT_EQ(RunInChild([&] { return Run(Op::AddSettings); }), 150);
    // A device named directly, not through a link, is refused alike.
    EXPECT_EQ(RunInChild([&] { return Outcome(Op::AddKeys, device, "data.bin", "keys.bin"); }), 150);
    EXPECT_TRUE(fs::is_block_file(device));
    EXPECT_TRUE(fs::is_symlink(dir / "fw.bin"));
    std::system(("losetup -d " + device).c_str());
    EXPECT_TRUE(ReadBytes(dir / "disk.img") == disk);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
}

// ---------------------------------------------------------------- limits

TEST_F(Hostile, AWrongSizeFirmwareIsNotCopiedAtAll)
{
    // A gigabyte with nothing in it, as a careless name might find.
    fs::remove(dir / "fw.bin");
    {
        std::ofstream f(dir / "fw.bin", std::ios::binary);
    }
    fs::resize_file(dir / "fw.bin", std::uintmax_t{1} << 30);
    long writes = 0;
    sys::OnCall([&](long, const char* call) { writes += std::strcmp(call, "Write") == 0; });
    RecordingLog log;
    Messages messages;
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"Неправильный файл софта"});
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Делаю BackUp .backup", "Открываю файлы на чтение"}));
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
    EXPECT_EQ(fs::file_size(dir / "fw.bin"), std::uintmax_t{1} << 30);
}

// Allocations of at least this many bytes fail while it is not zero.
std::atomic<std::size_t> g_refuseFrom{0};

} // namespace

// The test's own allocator is malloc underneath, new and delete alike.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    const std::size_t limit = g_refuseFrom.load();
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST_F(Hostile, RunningOutOfMemoryLeavesNoTrace)
{
    // Small enough to hit the file buffers, large enough for everything
    // else; and between the two, only the backup copy's buffer.
    for (std::size_t limit : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        for (Op op : kOps) {
            for (bool backupBefore : {false, true}) {
                SCOPED_TRACE(OpName(op) + ", refusing from " + std::to_string(limit) +
                             (backupBefore ? ", backup there" : ", first run"));
                Write();
                fs::remove(BackupOf(op));
                if (backupBefore)
                    WriteBytes(BackupOf(op), image);
                RecordingLog log;
                Messages messages;
                bool refused = false;
                g_refuseFrom = limit;
                try {
                    RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
                } catch (const std::bad_alloc&) {
                    refused = true;
                }
                g_refuseFrom = 0;
                if (!refused) {
                    // Only the copy's buffer was too large, and there was
                    // no copy to make.
                    EXPECT_TRUE(backupBefore && limit > (std::size_t{256} << 10));
                    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(op, image));
                    continue;
                }
                EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
                EXPECT_EQ(fs::exists(BackupOf(op)), backupBefore);
                EXPECT_TRUE(dir.Leftovers().empty());
            }
        }
    }
}

// --------------------------------------------------------------- keeping

// A POSIX ACL as the system stores it in "system.posix_acl_access".
std::string AclGrantingWriteTo(uint32_t uid)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, 0xFFFFFFFF}, // owner rw
        {0x02, 6, uid},        // the named user rw
        {0x04, 4, 0xFFFFFFFF}, // group r
        {0x10, 6, 0xFFFFFFFF}, // mask rw
        {0x20, 4, 0xFFFFFFFF}, // others r
    };
    std::string acl(4, '\0');
    acl[0] = 2; // version
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

std::string Xattr(const fs::path& p, const char* name)
{
    char buf[512];
    const ssize_t n = ::getxattr(p.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST_F(Hostile, TheNewImageAndTheBackupKeepAttributesAndTheAcl)
{
    const std::string acl = AclGrantingWriteTo(65534);
    if (::setxattr("fw.bin", "user.batch", "A-17", 4, 0) != 0 ||
        ::setxattr("fw.bin", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes or ACLs: " << std::strerror(errno);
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
    fs::permissions(dir.path(), fs::perms(01777));
    fs::permissions(dir / "fw.bin", fs::perms(0666)); // writable, yet not ours
    WriteBytes(dir / "fw.bin.backup", image);
    fs::permissions(dir / "fw.bin.backup", fs::perms(0644));
    const int rc = RunUnprivileged([&] {
        RecordingLog log;
        Messages messages;
        try {
            AddSettings("fw.bin", "data.bin", log, messages.Fn());
        } catch (const EInOutError& e) {
            const std::vector<std::string> lines{"Делаю BackUp .backup", "Открываю файлы на чтение"};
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
        {"root, nobody's backup, no sticky bit", 0777, kRoot, kRoot, kNobody, false, false, false},
        {"root, a sticky folder only its owner writes in", 01755, kRoot, kRoot, kNobody, false,
         false, false},
    };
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
        std::function<Bytes()> made; // the firmware when the run is not refused
    } runs[] = {
        {"add-settings", [&] { return Run(Op::AddSettings); },
         [&] { return Make(Op::AddSettings, planted); }},
        {"add-keys", [&] { return Run(Op::AddKeys); }, [&] { return Make(Op::AddKeys, planted); }},
        {"check",
         [&] {
             return code([] {
                 CheckOperation(*FindOperation("add-settings"), "fw.bin", "data.bin", "");
             });
         },
         [&] { return image; }},
        {"restore", [&] { return code([] { RestoreFirmware("fw.bin", "fw.bin.backup"); }); },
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
            for (const char* suffix : {".backup", ".backup1"}) {
                const std::string backup = std::string("fw.bin") + suffix;
                if (c.throughLink) {
                    WriteBytes(dir / "store" / backup, planted);
                    fs::create_symlink(dir / "store" / backup, backup);
                } else {
                    WriteBytes(backup, planted);
                }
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
    fs::permissions(dir / "box", fs::perms(0733));
    const int rc = RunUnprivileged([&] {
        return Outcome(Op::AddKeysAndSettings, "box/fw.bin", "box/data.bin", "box/keys.bin");
    });
    fs::permissions(dir / "box", fs::perms(0755));
    EXPECT_EQ(rc, kDone);
    EXPECT_TRUE(ReadBytes(dir / "box" / "fw.bin") == Make(Op::AddKeysAndSettings, image));
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace
