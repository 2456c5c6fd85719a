#include "io/Fault.h"

#include <atomic>

namespace brennic::sys {

namespace {

// Batch runs may merge on several threads at once; the counter is only
// meaningful to a test that runs one merge at a time, but must not tear.
std::atomic<long> g_calls{0};
std::atomic<long> g_failAt{0};
std::atomic<int> g_failErr{0};
std::function<void(long, const char*)> g_hook;
std::atomic<bool> g_noUnnamedFiles{false};

} // namespace

namespace fault {

Verdict Tick(const char* call)
{
    const long n = ++g_calls;
    if (g_hook)
        g_hook(n, call);
    if (g_failAt == 0 || n != g_failAt)
        return {Outcome::Pass, 0};
    if (g_failErr == kShortTransfer)
        return {Outcome::Short, 0};
    return {Outcome::Fail, g_failErr};
}

Outcome Tick(const char* call, void (*report)(int))
{
    const Verdict v = Tick(call);
    if (v.outcome == Outcome::Fail)
        report(v.err);
    return v.outcome;
}

bool Refused(const char* call, void (*report)(int), int ioError)
{
    switch (Tick(call, report)) {
    case Outcome::Pass: return false;
    case Outcome::Short: report(ioError); return true;
    case Outcome::Fail: return true;
    }
    return false;
}

bool NoUnnamedFiles() { return g_noUnnamedFiles; }

} // namespace fault

void ResetCalls() { g_calls = 0; }

long CallCount() { return g_calls; }

void FailCall(long n, int err)
{
    g_failErr = err;
    g_failAt = n;
}

void ClearFault()
{
    g_failAt = 0;
    g_failErr = 0;
}

void OnCall(std::function<void(long, const char*)> hook) { g_hook = std::move(hook); }

void WithoutUnnamedFiles(bool on) { g_noUnnamedFiles = on; }

} // namespace brennic::sys
