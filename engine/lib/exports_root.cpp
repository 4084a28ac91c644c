// The engine's start and end, and the door to its node tree.

#include <memory>

#include "engine/core/process/process_settings.h"
#include "engine/core/servers/proxy_dialog.h"
#include "engine/lib/engine_handle.h"
#include "engine/root/client_node.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"

using morvelta::ClientNode;
using morvelta::FromHandle;
using morvelta::NoThrow;
using morvelta::ProcessSettings;
using morvelta::ToHandle;

int KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) {
  if (h == nullptr) return morvelta::kNodeNoSuchNode;
  if (path == nullptr || value == nullptr) return morvelta::kNodeBadArgument;
  return NoThrow(static_cast<int>(morvelta::kNodeBadArgument), [&] {
    const int result = FromHandle(h)->Process(op, path, value);
    // The program reads 32-bit integers after every call: hand them out in the types it
    // reads, and an unanswered get as 0. Pointer-sized values stay as they are.
    switch (value->type()) {
      case kx::VT_INT:
        value->SetI4(value->int_val());
        break;
      case kx::VT_UINT:
        value->SetUI4(value->uint_val());
        break;
      case kx::VT_EMPTY:
        value->SetI4(0);
        break;
      default:
        break;
    }
    return result;
  });
}

int KXInterfaceGetVersion(const char* app_name, const char* client_version) {
  NoThrow(0, [&] {
    ProcessSettings& settings = ProcessSettings::Instance();
    settings.SetAppName(app_name);
    settings.SetClientVersion(client_version);
    return 0;
  });
  return KX_INTERFACE_VERSION;
}

KXHandle KXInitialize(int* flags, const KXWindow* host, const char* root_name) {
  if (flags == nullptr) return nullptr;
  return NoThrow(static_cast<KXHandle>(nullptr), [&] {
    // Threads need no per-thread set-up here, and networking needs no process start-up that
    // could fail: the sockets ask for what they need when they are made.
    auto root = std::make_unique<ClientNode>(root_name, host, ProcessSettings::Instance());
    *flags = 0;
    *flags = root->Start();
    return ToHandle(root.release());
  });
}

void KXRelease(KXHandle h) {
  // A network thread waiting for proxy credentials would hold up the stop below: the
  // program no longer answers once it is shutting down.
  if (h != nullptr) morvelta::ProxyDialog::Instance().CancelPending();
  // The node's destructor stops the engine's threads before the memory goes.
  std::unique_ptr<ClientNode> root(FromHandle(h));
}
