#pragma once
// Every exit status the program ends with, in one place.

namespace bv {

// The input (a file or standard input) has ended, or an option has answered
// ("--help", "--version", "--print-serial").
inline constexpr int kExitDone = 0;
inline constexpr int kExitAnswered = kExitDone;
// The last read of a file or standard input failed.
inline constexpr int kExitReadFailed = 1;
// A command line the program refuses.
inline constexpr int kExitBadCommandLine = 2;
// A port that cannot be had: held by another program, or not to be opened.
inline constexpr int kExitPortInUse = 1;
inline constexpr int kExitCannotOpen = 255;
// With --wait-for-device: a port the service's user may not read will not
// heal by restarting, so the service manager is told not to.
inline constexpr int kExitNoPermission = 77;

// "--status": the verdict on a running station.
inline constexpr int kStatusHealthy = 0;
inline constexpr int kStatusUnhealthy = 1;
inline constexpr int kStatusUnknown = 3;  // no file, not a status document, or stale

}  // namespace bv
