// The child runs of the tests as Windows makes them. Windows has no fork:
// the test program starts itself again, and the child runs one operation in
// its current folder (held or ended at a chosen call) and exits with the
// outcome. A gate is a pair of named events.

#include "tests/merge/ChildRun.h"

#include "io/Fault.h"
#include "io/Text.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace brennic::test {

namespace {

// The exit code of a child ended at a chosen call, as a kill would.
constexpr int kKilled = 137;

// The child's orders, in the environment: "OP FIRMWARE", then any of
// "hold CALL GATE", which stops at the first call named CALL, signals the
// event GATE-held and waits for GATE-go ("hold-aside" moves the firmware off
// its name first, as a replace may), and "wait GATE", which stops so at the
// run's wait for the firmware's lock; or "kill N", which ends the process at
// call N as a kill would.
constexpr const char* kOrders = "BRENNIC_TEST_CHILD";

// A run that finds the firmware taken waits on the mutex named after it,
// held by the other run from start to end; the wait is one call.
constexpr const char* kWaitingCall = "WaitMutex";

struct Hold {
    std::string call;
    bool aside;
    HANDLE held, go;
    bool done = false;
};

int RunAsChild(const std::string& orders)
{
    std::istringstream in(orders);
    int op = 0;
    std::string firmware, what;
    in >> op >> firmware;
    std::vector<Hold> holds;
    while (in >> what) {
        if (what == "kill") {
            long at = 0;
            in >> at;
            sys::ResetCalls();
            sys::OnCall([at](long n, const char*) {
                if (n == at)
                    ::TerminateProcess(::GetCurrentProcess(), kKilled);
            });
            continue;
        }
        std::string call = kWaitingCall, gate;
        if (what != "wait")
            in >> call;
        in >> gate;
        HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(gate + "-held").c_str());
        HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, Wide(gate + "-go").c_str());
        if (!held || !go)
            return kOtherFailure;
        holds.push_back({call, what == "hold-aside", held, go});
    }
    if (!holds.empty()) {
        sys::OnCall([holds](long, const char* call) mutable {
            for (Hold& hold : holds) {
                if (hold.done || hold.call != call)
                    continue;
                hold.done = true;
                // As the system's replace may do: the old file leaves the
                // name before the new one takes it.
                if (hold.aside)
                    ::MoveFileW(L"fw.bin", L"aside.bin");
                ::SetEvent(hold.held);
                ::WaitForSingleObject(hold.go, 20000);
            }
        });
    }
    return RunCode(static_cast<Op>(op), firmware, "data.bin", "keys.bin");
}

} // namespace

struct Gate::State {
    static inline int count_ = 0;
    std::string name_;
    HANDLE held_;
    HANDLE go_;
};

Gate::Gate()
    : state_(std::make_unique<State>())
{
    state_->name_ = "brennic-test-gate-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(++State::count_);
    state_->held_ = ::CreateEventW(nullptr, TRUE, FALSE, Wide(state_->name_ + "-held").c_str());
    state_->go_ = ::CreateEventW(nullptr, TRUE, FALSE, Wide(state_->name_ + "-go").c_str());
}

Gate::~Gate()
{
    Release();
    ::CloseHandle(state_->held_);
    ::CloseHandle(state_->go_);
}

bool Gate::WaitHeld() { return ::WaitForSingleObject(state_->held_, 20000) == WAIT_OBJECT_0; }

void Gate::Release() { ::SetEvent(state_->go_); }

std::vector<Ending> Endings() { return {Ending::Kill}; }

bool HasUnnamedFiles() { return false; }

int EndedStatus(Ending) { return kKilled; }

struct Child::State {
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

Child::Child(const std::filesystem::path& folder, const Orders& orders)
    : state_(std::make_unique<State>())
{
    std::string all = std::to_string(static_cast<int>(orders.op)) + " " + orders.firmware;
    if (orders.gate)
        all += std::string(orders.aside ? " hold-aside " : " hold ") + orders.holdAt + " " +
               orders.gate->state_->name_;
    if (orders.waiting)
        all += " wait " + orders.waiting->state_->name_;
    if (!orders.gate && !orders.waiting && orders.endAt != 0)
        all += " kill " + std::to_string(orders.endAt);
    ::SetEnvironmentVariableW(Wide(kOrders).c_str(), Wide(all).c_str());
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    bool& started_ = state_->started_;
    PROCESS_INFORMATION& process_ = state_->process_;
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

Child::~Child()
{
    if (state_->started_) {
        if (Running())
            ::TerminateProcess(state_->process_.hProcess, kOtherFailure);
        ::CloseHandle(state_->process_.hProcess);
    }
}

bool Child::Running()
{
    return state_->started_ && ::WaitForSingleObject(state_->process_.hProcess, 0) == WAIT_TIMEOUT;
}

int Child::Wait()
{
    if (!state_->started_ || ::WaitForSingleObject(state_->process_.hProcess, 60000) != WAIT_OBJECT_0)
        return kOtherFailure + 1000;
    DWORD code = kOtherFailure;
    ::GetExitCodeProcess(state_->process_.hProcess, &code);
    return static_cast<int>(code);
}

bool RunIfChild(int& status)
{
    const char* orders = std::getenv(kOrders);
    if (!orders)
        return false;
    status = RunAsChild(orders);
    return true;
}

} // namespace brennic::test
