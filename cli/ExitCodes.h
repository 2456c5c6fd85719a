#pragma once
// The exit statuses of brennic-cli, one meaning each, for every command.

namespace brennic::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitSize = 1;
inline constexpr int kExitIO = 2;
inline constexpr int kExitDiffers = 3;
inline constexpr int kExitRowsFailed = 4;
// The new image is in place, but the system did not confirm that it reached
// the disk: a power cut now might bring the old one back.
inline constexpr int kExitNotDurable = 5;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitManifest = 65;
inline constexpr int kExitSoftware = 70;

} // namespace brennic::cli
