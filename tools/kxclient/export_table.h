#pragma once

// The engine's exports as kxclient commands: one table row per export, which reads the
// arguments, calls the export and fills the command's JSON line ("result", "out").

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "morvelta/morvelta.h"
#include "tools/kxclient/arguments.h"
#include "tools/kxclient/host_window.h"
#include "tools/kxclient/render_windows.h"

namespace kxclient {

using Json = nlohmann::ordered_json;

// What the commands share. Threads: the command thread only.
struct ClientState {
  KXHandle handle = nullptr;  // from the last KXInitialize, until KXRelease
  HostWindow* host = nullptr;
  OutputQueue* output = nullptr;
  RenderWindows* renders = nullptr;  // "@render:<name>" in KXProcess values
  bool proxy_window_set = false;
};

struct ExportCommand {
  const char* name;
  void (*run)(ClientState& state, Arguments& args, Json& line);
};

std::span<const ExportCommand> ExportCommands();
// The row of an export, or null.
const ExportCommand* FindExport(std::string_view name);

}  // namespace kxclient
