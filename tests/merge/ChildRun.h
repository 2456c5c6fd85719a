#pragma once
// Runs of one operation in processes of their own, on the files of the
// current test's folder: held at a chosen call until the test lets them go,
// or ended at one. Each system starts a child its own way (POSIX forks,
// Windows starts this program again), so the race and kill cases are written
// once over this and run on both.

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brennic::test {

// Holds a child at a chosen call until the parent lets it go: the way to
// have one run hold the firmware at a chosen point, or to know that another
// waits for it.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // In the parent: true once the child has stopped.
    bool WaitHeld();
    void Release();

    struct State;

private:
    friend class Child;
    std::unique_ptr<State> state_;
};

// How a child is ended at a chosen call: at once, as a kill does, or by a
// request to stop that the process may act on first (POSIX's SIGTERM).
enum class Ending { Kill, Term };
// The endings this system can give a child.
std::vector<Ending> Endings();
// Whether this system's file layer makes unnamed temporaries at all, so that
// runs without them are a case of their own.
bool HasUnnamedFiles();
// The exit status of a child ended so.
int EndedStatus(Ending ending);

// What a child does: `op` on `firmware`, "data.bin" and "keys.bin".
struct Orders {
    Op op;
    std::string firmware = "fw.bin";
    // Held at the first call named `holdAt` by `gate`; with `aside`, the
    // firmware is moved off its name first, as a replace may do.
    Gate* gate = nullptr;
    const char* holdAt = nullptr;
    bool aside = false;
    // Held by `waiting` where it waits for the firmware's lock because
    // another run holds it: on POSIX at its second try (the first found the
    // lock taken), on Windows at its wait on the mutex of the firmware the
    // other run holds. A test that finds it held there knows that it waits,
    // with no time of its own to wait; let go, it waits on. A run that took
    // the lock at once never comes there.
    Gate* waiting = nullptr;
    // Ended at call `endAt` (counted from the start of the run), if not 0.
    long endAt = 0;
    Ending ending = Ending::Kill;
};

// A child process running its orders in `folder`; ended if still running
// when it goes.
class Child {
public:
    Child(const std::filesystem::path& folder, const Orders& orders);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Running();
    // The child's outcome (kDone, kMessage, an error's low byte), or
    // EndedStatus() of the way it was ended.
    int Wait();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Where a child is this very program started again, its main hands it its
// orders first: true, and the child's exit status in `status`, in a child.
bool RunIfChild(int& status);

} // namespace brennic::test
