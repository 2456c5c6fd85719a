#pragma once
// One fault-injection mechanism for every system the file layer runs on:
// each implementation asks here before each system call it makes, so a test
// can make any single call of a run fail and watch what the layer leaves
// behind, or hold the run there.

#include <functional>

namespace brennic::sys {

// For tests. The calls are counted from the last ResetCalls(); FailCall(n, e)
// makes the n-th call from then on fail with the system's error number `e`
// (n counts from 1). With e == kShortTransfer a read or write moves nothing
// and returns 0, as at an unexpected end of file or a device that stops
// taking data; other calls fail with the system's I/O error then. A hook,
// when set, sees the number and the name ("Open", "Write", "Rename" ...) of
// every call before it is made, so a test can hold the run there or end the
// process at that point.
inline constexpr int kShortTransfer = -1;
void ResetCalls();
long CallCount();
void FailCall(long n, int err);
void ClearFault();
void OnCall(std::function<void(long, const char*)> hook);
// Makes every file system act as one without unnamed temporary files, as
// many network and older ones are.
void WithoutUnnamedFiles(bool on);

// For the implementations.
namespace fault {

enum class Outcome { Pass, Fail, Short };

struct Verdict {
    Outcome outcome;
    int err; // the error number to report when the outcome is Fail
};

// Counts the call named `call` and says what becomes of it.
Verdict Tick(const char* call);
// The same, with a failure's number handed to `report` (which sets errno or
// the thread's last error), as the system would on a refused call.
Outcome Tick(const char* call, void (*report)(int));
// For calls that cannot be short: true when the call is to fail, its number
// reported; a short-transfer fault fails with `ioError`.
bool Refused(const char* call, void (*report)(int), int ioError);
bool NoUnnamedFiles();

} // namespace fault

} // namespace brennic::sys
