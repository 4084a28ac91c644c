// The echo mode export: reaches the process's echo control, which lives with the root.

#include "engine/core/process/process_settings.h"
#include "morvelta/morvelta.h"

int KXSetEchoMode(KXHandle, int mode) {
  // Before KXInitialize and after KXRelease there is no echo control to act on.
  return morvelta::ProcessSettings::Instance().SetEchoMode(static_cast<uint32_t>(mode)) ? 0 : -1;
}
