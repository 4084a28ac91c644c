#pragma once

// The single-instance guard's name for this profile. The guard keys its lock and wake-up
// socket by user only, so the name carries the profile: the stem followed by "-" and the first
// 8 hex digits of the MD5 of the HKCU store's absolute, canonical path. Two profiles of one
// user (demo accounts, tests) run side by side; one profile never twice, whichever path names
// its store.
//
// Threads: the main thread.

#include <QString>
#include <string>

namespace brisvane {

// For the store the engine uses (kx::Registry for HKCU); the bare stem when it has none.
QString InstanceName();
// For a store at `store_path`.
QString InstanceNameFor(const std::string& store_path);

}  // namespace brisvane
