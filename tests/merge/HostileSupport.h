#pragma once
// The fixture of the merge's cases under hostile but realistic use: the
// fault seam and the lock's wait put back after each case.

#include "io/FirmwareLock.h"
#include "io/Fault.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace brennic::test {

class Hostile : public ImageFiles {
protected:
    using ImageFiles::ImageFiles;
    void TearDown() override
    {
        sys::WithoutUnnamedFiles(false);
        sys::OnCall(nullptr);
        sys::ClearFault();
        SetLockWait(std::chrono::seconds(30));
    }
    int Run(Op op) { return RunCode(op, "fw.bin", "data.bin", "keys.bin"); }
    Bytes Make(Op op, const Bytes& source) const { return Expected(op, source, data, keys); }
    std::filesystem::path BackupOf(Op op) const { return dir / (std::string("fw.bin") + BackupSuffix(op)); }
};

// Runs `body` in a forked child process (the POSIX cases only) and returns
// its exit status, or 1000 + the signal that ended it; an alarm ends a child
// that hangs.
int RunInChild(const std::function<int()>& body);

} // namespace brennic::test
