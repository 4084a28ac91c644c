#pragma once

// Timings and file names of the single-instance guard.

#include <string_view>

namespace brisvane {

// How long a new copy in kill-old mode waits for the old copy to go, and how often it tries
// the lock meanwhile.
inline constexpr int kKillOldWaitMs = 5000;
inline constexpr int kLockRetryIntervalMs = 50;
// The first copy may hold the lock a moment before it listens; a later copy keeps trying to
// reach it this long.
inline constexpr int kNotifyConnectWindowMs = 1000;
inline constexpr int kNotifyConnectRetryMs = 20;
// How long a later copy waits for its one byte to be written.
inline constexpr int kNotifyWriteTimeoutMs = 1000;
// A connection that sends nothing is closed after this long.
inline constexpr int kIdleConnectionMs = 1000;

// "<runtime folder>/<name><suffix>".
inline constexpr std::string_view kLockFileSuffix = ".lock";
inline constexpr std::string_view kWakeSocketSuffix = "_Event";

}  // namespace brisvane
