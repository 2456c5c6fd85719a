// Runs on one firmware from several Windows processes at once, and runs ended
// by TerminateProcess at every single call. Windows has no fork: this test
// program starts itself again as the child, which runs one operation in its
// current folder (held or ended at a chosen call) and exits with the outcome.

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "io/FirmwareLock.h"
#include "io/Text.h"
#include "merge/Layout.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The exit code of a child ended at a chosen call, as a kill would.
constexpr int kKilled = 137;

int Outcome(Op op) { return test::Outcome(op, "fw.bin", "data.bin", "keys.bin"); }

// The child's orders, in the environment: "OP hold CALL GATE" stops at the
// first call named CALL, signals the event GATE-held and waits for GATE-go
// ("hold-aside" moves the firmware off its name first, as a replace may);
// "OP kill N" ends the process at call N as a kill would; "OP" just runs.
constexpr const char* kOrders = "BRENNIC_TEST_CHILD";

int RunAsChild(const std::string& orders)
{
    std::istringstream in(orders);
    int op = 0;
    std::string what, arg, gate;
    in >> op >> what >> arg >> gate;
    if (what == "hold" || what == "hold-aside") {
        const bool aside = what == "hold-aside";
        HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(gate + "-held").c_str());
        HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, Wide(gate + "-go").c_str());
        if (!held || !go)
            return kOtherFailure;
        sys::OnCall([=, done = false](long, const char* call) mutable {
            if (done || arg != call)
                return;
            done = true;
            // As the system's replace may do: the old file leaves the name
            // before the new one takes it.
            if (aside)
                ::MoveFileW(L"fw.bin", L"aside.bin");
            ::SetEvent(held);
            ::WaitForSingleObject(go, 20000);
        });
    } else if (what == "kill") {
        const long at = std::stol(arg);
        sys::ResetCalls();
        sys::OnCall([at](long n, const char*) {
            if (n == at)
                ::TerminateProcess(::GetCurrentProcess(), kKilled);
        });
    }
    return Outcome(static_cast<Op>(op));
}

// A child process of this program, running in `folder`.
class Child {
public:
    Child(const fs::path& folder, Op op, const std::string& orders = "")
    {
        const std::string all = std::to_string(static_cast<int>(op)) + " " + orders;
        ::SetEnvironmentVariableW(Wide(kOrders).c_str(), Wide(all).c_str());
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW start{};
        start.cb = sizeof start;
        // Under load wine now and then fails to start a program at all
        // (ERROR_INTERNAL_ERROR, nothing run): a start is tried again then.
        for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
            started_ = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        folder.wstring().c_str(), &start, &process_);
            if (!started_ && ::GetLastError() != ERROR_INTERNAL_ERROR)
                break;
            if (!started_)
                ::Sleep(500);
        }
        ::SetEnvironmentVariableW(Wide(kOrders).c_str(), nullptr);
        if (!started_)
            ADD_FAILURE() << "cannot start the child: " << ::GetLastError();
        else
            ::CloseHandle(process_.hThread);
    }
    ~Child()
    {
        if (started_) {
            if (Running())
                ::TerminateProcess(process_.hProcess, kOtherFailure);
            ::CloseHandle(process_.hProcess);
        }
    }
    bool Running() const
    {
        return started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }
    int Wait()
    {
        if (!started_ || ::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0)
            return kOtherFailure + 1000;
        DWORD code = kOtherFailure;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

// Holds a child at a chosen call until the parent lets it go.
class Gate {
public:
    Gate()
        : name_("brennic-test-gate-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++count_)),
          held_(::CreateEventW(nullptr, TRUE, FALSE, Wide(name_ + "-held").c_str())),
          go_(::CreateEventW(nullptr, TRUE, FALSE, Wide(name_ + "-go").c_str()))
    {
    }
    ~Gate()
    {
        Release();
        ::CloseHandle(held_);
        ::CloseHandle(go_);
    }
    std::string HoldAt(const char* call, const char* how = "hold") const
    {
        return std::string(how) + " " + call + " " + name_;
    }
    bool WaitHeld() const { return ::WaitForSingleObject(held_, 20000) == WAIT_OBJECT_0; }
    void Release() const { ::SetEvent(go_); }

private:
    static inline int count_ = 0;
    std::string name_;
    HANDLE held_;
    HANDLE go_;
};

class Processes : public ImageFiles {
protected:
    void TearDown() override
    {
        sys::OnCall(nullptr);
        SetLockWait(std::chrono::seconds(30));
    }
    Bytes Make(Op op, const Bytes& source) const { return Expected(op, source, data, keys); }
    fs::path BackupOf(Op op) const { return dir / (std::string("fw.bin") + BackupSuffix(op)); }
};

TEST_F(Processes, TwoRunsAtOnceTakeTurnsAndKeepBothUpdates)
{
    // The first run is held at its first write (inside the backup copy, or
    // the image's) or just before the replace; the second must wait for it.
    for (const char* holdAt : {"Write", "Rename"}) {
        for (Op first : kOps) {
            for (Op second : kOps) {
                SCOPED_TRACE(OpName(first) + " then " + OpName(second) + ", held at " + holdAt);
                for (Op op : kOps)
                    fs::remove(BackupOf(op));
                Write();
                Gate gate;
                Child a(dir.path(), first, gate.HoldAt(holdAt));
                ASSERT_TRUE(gate.WaitHeld());
                Child b(dir.path(), second);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_TRUE(b.Running()) << "the second run did not wait";
                gate.Release();
                EXPECT_EQ(a.Wait(), kDone);
                EXPECT_EQ(b.Wait(), kDone);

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

TEST_F(Processes, ARunWaitsThroughTheMomentAReplaceLeavesTheNameEmpty)
{
    // The second run must not take the empty name for a missing firmware:
    // it would go ahead beside the first and sweep away its new image.
    Gate gate;
    Child a(dir.path(), Op::AddSettings, gate.HoldAt("Rename", "hold-aside"));
    ASSERT_TRUE(gate.WaitHeld());
    ASSERT_FALSE(fs::exists(dir / "fw.bin"));
    Child b(dir.path(), Op::AddKeys);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(b.Running()) << "the second run did not wait";
    gate.Release();
    EXPECT_EQ(a.Wait(), kDone);
    EXPECT_EQ(b.Wait(), kDone);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == WithSettings(image, data));
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(Processes, AWaitThatRunsOutIsAClearErrorAndChangesNothing)
{
    Gate gate;
    Child a(dir.path(), Op::AddKeys, gate.HoldAt("Rename"));
    ASSERT_TRUE(gate.WaitHeld());
    ExpectWaitRunsOut(image);
    gate.Release();
    EXPECT_EQ(a.Wait(), kDone);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(Op::AddKeys, image));
}

TEST_F(Processes, AKilledRunLeavesTheOldOrTheWholeImage)
{
    // Every call of a run is a point where the process may be ended. The
    // temporary is deleted by the system with the process's handles, except
    // in the moment between taking its mark back and the replace; the next
    // run clears what that moment leaves.
    const Op op = Op::AddKeysAndSettings;
    const Bytes old = RandomBytes(ImageSize, 9);
    for (bool backupBefore : {false, true}) {
        SCOPED_TRACE(backupBefore ? "backup there" : "first run");
        auto prepare = [&] {
            WriteBytes(dir / "fw.bin", old);
            fs::remove(dir / "fw.bin.backup");
            if (backupBefore)
                WriteBytes(dir / "fw.bin.backup", image);
        };
        const Bytes& reference = backupBefore ? image : old;
        prepare();
        sys::ResetCalls();
        ASSERT_EQ(Outcome(op), kDone);
        const long calls = sys::CallCount();
        ASSERT_GT(calls, 5);

        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("ended at call " + std::to_string(n) + " of " + std::to_string(calls));
            prepare();
            Child child(dir.path(), op, "kill " + std::to_string(n));
            EXPECT_EQ(child.Wait(), kKilled);
            const Bytes now = ReadBytes(dir / "fw.bin");
            EXPECT_TRUE(now == old || now == Make(op, reference));
            if (fs::exists(dir / "fw.bin.backup")) {
                EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
            }
            Child next(dir.path(), op);
            ASSERT_EQ(next.Wait(), kDone);
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(op, reference));
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
            EXPECT_TRUE(dir.Leftovers().empty());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* orders = std::getenv(kOrders))
        return RunAsChild(orders);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
