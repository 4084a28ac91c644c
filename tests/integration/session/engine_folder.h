#pragma once

// The environment of an engine run inside the test program as one more client of the broker:
// its stores, key file, configuration home, runtime folder, machine id and listen port in a
// folder of its own, and loopback as its only local address. The engine reads these when it
// starts, so the process holds one such engine at a time.
//
// Threads: the test thread, before the engine starts (it changes the process's environment).

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/registry/reg_key.h"

namespace kx::testing {

// Makes `dir` (private, so that the engine takes it for its runtime files) and points the
// process's environment at it; the store files are opened anew.
inline void UseEngineFolder(const std::string& dir, uint16_t listen_port) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string machine_id = dir + "/machine-id";
  if (!std::filesystem::exists(machine_id)) {
    std::ofstream(machine_id) << std::hash<std::string>{}(dir) << "0123456789abcdef\n";
  }
  ::setenv("MORVELTA_HKCU_DB", (dir + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (dir + "/hklm.sqlite").c_str(), 1);
  ::setenv("MORVELTA_KEY_FILE", (dir + "/user.key").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("MORVELTA_LISTEN_PORT", std::to_string(listen_port).c_str(), 1);
  ::setenv("MORVELTA_LOCAL_ADDRESSES", "127.0.0.1", 1);
  ::setenv("MORVELTA_MACHINE_ID_FILE", machine_id.c_str(), 1);
  Registry::Reset();
}

}  // namespace kx::testing
