// The root's settings and the process-wide settings.

#include "engine/core/process/process_settings.h"
#include "engine/lib/engine_handle.h"
#include "engine/root/client_node.h"
#include "morvelta/morvelta.h"

using morvelta::FromHandle;
using morvelta::NoThrow;
using morvelta::ProcessSettings;

// History belongs to the root itself, so a handle is enough and no session is needed. Null
// arguments and exceptions both give 0.
int KXSetHistory(KXHandle h, const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  if (h == nullptr || entries == nullptr) return 0;
  return NoThrow(0, [&] { return FromHandle(h)->SetHistory(entries); });
}

int KXGetHistory(KXHandle h, char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  if (h == nullptr || entries == nullptr) return 0;
  return NoThrow(0, [&] { return FromHandle(h)->GetHistory(entries); });
}

int KXSetFlags(KXHandle h, const KXFlags* flags) {
  // Tested before the lambda because flags is dereferenced there, and NoThrow catches exceptions,
  // not a null access.
  if (h == nullptr || flags == nullptr) return -1;
  return NoThrow(-1, [&] {
    FromHandle(h)->SetFlags(*flags);
    return 0;
  });
}

int KXGetFlags(KXHandle h, KXFlags* flags) {
  if (h == nullptr || flags == nullptr) return -1;
  return NoThrow(-1, [&] {
    FromHandle(h)->GetFlags(flags);
    return 0;
  });
}

// A null handle, a null buffer and an exception all give 0; in the first two cases nothing is
// written.
int KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) {
  if (h == nullptr || name == nullptr) return 0;
  return NoThrow(0, [&] { return FromHandle(h)->GetSkinName(name); });
}

int KXSetSkinName(KXHandle h, const char* name) {
  if (h == nullptr || name == nullptr) return 0;
  return NoThrow(0, [&] { return FromHandle(h)->SetSkinName(name); });
}

// The value is process-wide, so the handle is ignored and may be null; the return value just
// echoes the argument.
int KXSetDisableDirect(KXHandle, int value) {
  ProcessSettings::Instance().set_disable_direct(value);
  return value;
}

int KXForceBicubic(KXHandle, int on) {
  // Any nonzero value counts as on: 5 is stored as true and returned as 1.
  ProcessSettings::Instance().set_force_bicubic(on != 0);
  return on != 0 ? 1 : 0;
}

int KXSetSaturation(KXHandle, int value) {
  ProcessSettings::Instance().set_saturation(value);
  return value;
}

// Stored through set_lmode, and returned as given, without a range check here.
int KXSetJitter(KXHandle, int mode) {
  ProcessSettings::Instance().set_lmode(mode);
  return mode;
}

// Callback and user pointer are set in one call so that they stay a pair. The result is the new
// user pointer, not the previous one.
void* KXSetTrackCallBack(KXHandle, KXTrackCallBack callback, void* user) {
  ProcessSettings::Instance().SetTrackSink(callback, user);
  return user;
}
