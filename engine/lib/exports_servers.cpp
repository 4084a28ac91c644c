// The server list, the proxy and network settings and the proxy credential dialog. None
// of them needs the engine: they work on the store and on the process-wide dialog.

#include "engine/core/servers/manual_port.h"
#include "engine/core/servers/network_settings.h"
#include "engine/core/servers/proxy_dialog.h"
#include "engine/core/servers/proxy_settings.h"
#include "engine/core/servers/server_list.h"
#include "engine/lib/engine_handle.h"
#include "morvelta/morvelta.h"

using morvelta::NoThrow;

// The handle is unnamed because the list is reached without a root, so null works too. An
// exception counts as 0 entries.
int KXGetServers(KXHandle, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES], int* marker) {
  return NoThrow(0, [&] { return morvelta::GetServers(capacity, entries, marker); });
}

int KXGetDefaultServer(KXHandle, char name[KX_DEFAULT_SERVER_BYTES]) {
  return NoThrow(-1, [&] { return morvelta::GetDefaultServer(name); });
}

void KXSetServer(KXHandle, const char* server_id, const char* host_or_file, const char* port) {
  NoThrow(0, [&] {
    morvelta::SetServer(server_id, host_or_file, port);
    return 0;
  });
}

// Failure is 1 here, not the -1 or 0 of the neighbouring exports.
int KXSetProxySet(const KXProxySet* set) {
  return NoThrow(1, [&] { return morvelta::SetProxySet(set); });
}

void KXGetProxySet(const KXProxySet* set) {
  NoThrow(0, [&] {
    morvelta::GetProxySet(set);
    return 0;
  });
}

int KXSetNetType(int type) {
  // The failure value depends on the request: an exception with type 2 gives -1, with type -1 it
  // gives 0.
  return NoThrow(type >= 0 ? -1 : 0, [&] { return morvelta::SetNetType(type); });
}

int KXSetManualPort(uint16_t* port, int op) {
  // NoThrow deduces its result type from this argument; the cast makes it the int that the export
  // returns.
  return NoThrow(static_cast<int>(morvelta::kManualPortNoServer),
                 [&] { return morvelta::SetManualPort(port, op); });
}

void KXSetProxyNetMode(int* mode) {
  NoThrow(0, [&] {
    morvelta::ApplyNetworkMode(mode);
    return 0;
  });
}

// Returns the window just passed in, not the one set before.
const KXWindow* KXSetProxyDialog(const KXWindow* window) {
  morvelta::ProxyDialog::Instance().SetWindow(window);
  return window;
}

// The 1 is fixed: it says nothing about whether a dialog was waiting or what the answer was.
int KXProxyDialogEnd(int answer) {
  morvelta::ProxyDialog::Instance().End(answer);
  return 1;
}
