#pragma once
// STAND-IN, to be removed: the per-firmware lock of the file layer
// (platform/FirmwareLock.h) takes its place. The build uses this file only
// while that header is missing. It keeps the same contract but excludes
// holders in this process only.

#include <string>

namespace brennic {

class FirmwareLock {
public:
    // Waits up to about 30 s for the firmware named `firmwareName`; throws
    // EInOutError when it stays taken.
    explicit FirmwareLock(const std::string& firmwareName);
    ~FirmwareLock();
    FirmwareLock(const FirmwareLock&) = delete;
    FirmwareLock& operator=(const FirmwareLock&) = delete;

private:
    std::string key_;
};

} // namespace brennic
