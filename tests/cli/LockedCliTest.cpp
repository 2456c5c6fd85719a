// The real brennic-cli beside another run on the same firmware: what its
// --log and --json records say and what --strict decides must be about the
// files as the run finds them once it holds the firmware's lock, not as they
// were while it waited. The test holds that lock itself, as a run does, to
// keep runs waiting, and sees from /proc where a run stands.

#include "io/FirmwareLock.h"
#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

using Clock = std::chrono::steady_clock;

// brennic-cli started in the background in the current folder: standard
// output to `outFd` (or the file NAME.out), standard error to NAME.err.
pid_t Start(const std::vector<std::string>& args, const std::string& name, int outFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int out = outFd >= 0 ? outFd : ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
        ::_exit(127);
    // Nothing of the test's, its pipes and its lock least of all.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    std::vector<char*> argv{const_cast<char*>(BRENNIC_CLI)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(BRENNIC_CLI, argv.data());
    ::_exit(127);
}

int Reap(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Waits, up to a generous limit, until `reached` holds of the running
// process `pid`; false when the process ended or the limit passed first.
bool WaitUntil(pid_t pid, const std::function<bool()>& reached)
{
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < limit) {
        if (reached())
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// True once `pid` holds `file` open: a run does so only for its lock (and,
// were it to look before it held the lock, while it read the file).
bool HoldsOpen(pid_t pid, const fs::path& file)
{
    const fs::path wanted = fs::canonical(file);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(e.path(), linkError) == wanted)
            return true;
    }
    return false;
}

// True while `pid` is in a write to its standard output.
bool WritingOutput(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    f >> number >> fd;
    return number == std::to_string(SYS_write) && fd == "0x1";
}

std::string FirmwareHash(const nlohmann::json& result, const char* when)
{
    const nlohmann::json state = File(result, "fw.bin")[when];
    return state.is_object() && state["sha256"].is_string() ? state["sha256"].get<std::string>()
                                                             : std::string("(none)");
}

class LockedCli : public ImageFiles {};

TEST_F(LockedCli, RunsThatWaitedRecordWhatTheRunBeforeThemLeft)
{
    // Both runs wait for the lock the test holds, so each must take its
    // "before" only once it has the lock: the one that goes second finds
    // what the first one made.
    std::optional<FirmwareLock> held;
    held.emplace("fw.bin");
    const std::string original = Sha256Of(dir / "fw.bin");
    const pid_t a = Start({"add-settings", "fw.bin", "data.bin", "--log", "log.jsonl", "--json"}, "a");
    ASSERT_TRUE(WaitUntil(a, [&] { return HoldsOpen(a, dir / "fw.bin"); }));
    const pid_t b = Start({"add-keys", "fw.bin", "keys.bin", "--log", "log.jsonl", "--json"}, "b");
    ASSERT_TRUE(WaitUntil(b, [&] { return HoldsOpen(b, dir / "fw.bin"); }));
    held.reset();
    EXPECT_EQ(Reap(a), 0) << Slurp("a.err");
    EXPECT_EQ(Reap(b), 0) << Slurp("b.err");

    const std::vector<nlohmann::json> records = JsonLines(Slurp("log.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    // Which of the two went first is the lock's choice; the records say it.
    std::vector<const nlohmann::json*> first, second;
    for (const nlohmann::json& r : records)
        (FirmwareHash(r["result"], "before") == original ? first : second).push_back(&r["result"]);
    ASSERT_EQ(first.size(), 1u) << "both runs recorded the firmware as it was before either ran";
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(FirmwareHash(*first[0], "after"), original);
    EXPECT_EQ(FirmwareHash(*second[0], "before"), FirmwareHash(*first[0], "after"));
    EXPECT_EQ(FirmwareHash(*second[0], "after"), Sha256Of(dir / "fw.bin"));
    // --json prints the very result that the log keeps.
    for (const char* name : {"a.out", "b.out"}) {
        const nlohmann::json printed = JsonLines(Slurp(name)).back();
        EXPECT_TRUE(printed == *first[0] || printed == *second[0]) << name;
    }
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
}

TEST_F(LockedCli, StrictDecidesUnderTheLockThatItsRunHolds)
{
    // The firmware is built on its backup, so --strict lets the run go. Its
    // first status line goes to a pipe that is full, so the run stops there
    // until the test reads. Another run that could take the lock at that
    // moment would put a different image in place, and the --strict run
    // would then rebuild over it from the old backup: the very loss --strict
    // is there to prevent. Holding its lock from the decision to the end,
    // the run leaves no such moment.
    ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
    const Bytes data2 = RandomBytes(DataFileSize, 21);
    WriteBytes(dir / "data2.bin", data2);
    const Bytes other = RandomBytes(ImageSize, 22);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string fill(4096, 'x');
    for (std::size_t size : {fill.size(), std::size_t{1}})
        while (::write(pipeFds[1], fill.data(), size) > 0) {
        }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, 0), 0);
    const pid_t a = Start({"add-settings", "fw.bin", "data2.bin", "--strict"}, "a", pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(WaitUntil(a, [&] { return WritingOutput(a); }));

    // Another run, which would not wait: it takes the lock at once or not
    // at all.
    bool replaced = false;
    SetLockWait(std::chrono::milliseconds(1));
    try {
        FirmwareLock other_run("fw.bin");
        WriteBytes(dir / "fw.bin.new", other);
        fs::rename(dir / "fw.bin.new", dir / "fw.bin");
        replaced = true;
    } catch (const std::exception&) {
        // In use by the --strict run: nothing put in place.
    }
    SetLockWait(std::chrono::seconds(30));

    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    const int exit = Reap(a);
    if (replaced) {
        EXPECT_EQ(exit, 3) << "--strict let its run go on a decision another run had overtaken";
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == other) << "the image put in place was dropped";
    } else {
        EXPECT_EQ(exit, 0) << Slurp("a.err");
        const std::size_t lines = out.find_first_not_of('x');
        EXPECT_EQ(lines == std::string::npos ? "" : out.substr(lines),
                  "Делаю BackUp .backup\nОткрываю файлы на чтение\nДобавляю настройки\nГотово!\n");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data2));
    }
}

TEST_F(LockedCli, RestoreChoosesItsBackupOnceItHoldsTheFirmware)
{
    // While restore waits, the run before it makes the second backup: with
    // both there, restore must ask which, not put back the one it saw first.
    WriteBytes(dir / "fw.bin.backup", RandomBytes(ImageSize, 23));
    std::optional<FirmwareLock> held;
    held.emplace("fw.bin");
    const pid_t a = Start({"restore", "fw.bin"}, "a");
    ASSERT_TRUE(WaitUntil(a, [&] { return HoldsOpen(a, dir / "fw.bin"); }));
    WriteBytes(dir / "fw.bin.backup1", image);
    held.reset();
    EXPECT_EQ(Reap(a), 64);
    EXPECT_NE(Slurp("a.err").find("name the one to restore with --from"), std::string::npos)
        << Slurp("a.err");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

} // namespace
