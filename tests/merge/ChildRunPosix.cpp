// The child runs of the tests as POSIX makes them: a fork of the test, which
// shares its state (the fault seam's switches, the lock's wait) as it is at
// the fork, and a pair of pipes for a gate.

#include "tests/merge/ChildRun.h"
#include "tests/merge/HostileSupport.h"

#include "io/Fault.h"

#include <csignal>
#include <cstring>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brennic::test {

namespace {

int SignalOf(Ending ending) { return ending == Ending::Kill ? SIGKILL : SIGTERM; }

// The exit status, or 1000 + the signal that ended the child.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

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

int Reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return StatusOf(status);
}

} // namespace

struct Gate::State {
    int held_[2];
    int go_[2];

    // In the child: tells the parent, then waits for it.
    void Stop()
    {
        char c = 'h';
        (void)!::write(held_[1], &c, 1);
        (void)!::read(go_[0], &c, 1);
    }
};

namespace {

// Where a child stops: the `turn`-th call named `call`.
struct Hold {
    const char* call;
    int turn;
    bool aside;
    Gate::State* gate;
};

// A run that finds the lock taken tries again after a pause: its second
// try is made only once the first has failed.
constexpr Hold kWaiting{"Flock", 2, false, nullptr};

// In the child: stops at each of `holds`, the calls of each name counted
// from now.
void HoldAt(const std::vector<Hold>& holds)
{
    sys::OnCall([holds, turns = std::map<std::string, int>()](long, const char* name) mutable {
        const int turn = ++turns[name];
        for (const Hold& hold : holds) {
            if (hold.turn != turn || std::strcmp(hold.call, name) != 0)
                continue;
            if (hold.aside)
                (void)!::rename("fw.bin", "aside.bin");
            hold.gate->Stop();
        }
    });
}

} // namespace

Gate::Gate()
    : state_(std::make_unique<State>())
{
    if (::pipe(state_->held_) != 0 || ::pipe(state_->go_) != 0)
        throw std::runtime_error("pipe");
}

Gate::~Gate()
{
    for (int fd : {state_->held_[0], state_->held_[1], state_->go_[0], state_->go_[1]})
        ::close(fd);
}

bool Gate::WaitHeld()
{
    pollfd p{state_->held_[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
        return false;
    char c;
    return ::read(state_->held_[0], &c, 1) == 1;
}

void Gate::Release()
{
    char c = 'g';
    (void)!::write(state_->go_[1], &c, 1);
}

std::vector<Ending> Endings() { return {Ending::Kill, Ending::Term}; }

bool HasUnnamedFiles() { return true; }

int EndedStatus(Ending ending) { return 1000 + SignalOf(ending); }

struct Child::State {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

Child::Child(const std::filesystem::path& folder, const Orders& orders)
    : state_(std::make_unique<State>())
{
    state_->pid = Spawn([&] {
        if (::chdir(folder.c_str()) != 0)
            return kOtherFailure;
        std::vector<Hold> holds;
        if (orders.gate)
            holds.push_back({orders.holdAt, 1, orders.aside, orders.gate->state_.get()});
        if (orders.waiting) {
            Hold waiting = kWaiting;
            waiting.gate = orders.waiting->state_.get();
            holds.push_back(waiting);
        }
        if (!holds.empty())
            HoldAt(holds);
        if (orders.endAt != 0) {
            const int sig = SignalOf(orders.ending);
            sys::ResetCalls();
            sys::OnCall([at = orders.endAt, sig](long n, const char*) {
                if (n == at)
                    ::raise(sig);
            });
        }
        return RunCode(orders.op, orders.firmware, "data.bin", "keys.bin");
    });
}

Child::~Child()
{
    if (state_->pid > 0 && !state_->reaped) {
        ::kill(state_->pid, SIGKILL);
        Wait();
    }
}

bool Child::Running()
{
    if (state_->pid <= 0 || state_->reaped)
        return false;
    int status = 0;
    if (::waitpid(state_->pid, &status, WNOHANG) == 0)
        return true;
    state_->reaped = true;
    state_->status = StatusOf(status);
    return false;
}

int Child::Wait()
{
    if (state_->pid <= 0)
        return kOtherFailure + 1000;
    if (!state_->reaped) {
        int status = 0;
        ::waitpid(state_->pid, &status, 0);
        state_->reaped = true;
        state_->status = StatusOf(status);
    }
    return state_->status;
}

bool RunIfChild(int&) { return false; }

int RunInChild(const std::function<int()>& body) { return Reap(Spawn(body)); }

} // namespace brennic::test
