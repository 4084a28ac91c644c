// The exports of the service's configuration.

#include "engine/lib/engine_handle.h"
#include "engine/session/broker_session.h"
#include "morvelta/morvelta.h"

using morvelta::BrokerSession;
using morvelta::FromHandle;
using morvelta::NoThrow;

// Without a session the answer is -1 and value is left untouched, so its content counts only after
// another result.
int KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) {
  const BrokerSession* session = h != nullptr ? FromHandle(h)->session() : nullptr;
  if (session == nullptr) return -1;
  return NoThrow(-1, [&] { return session->GetProperty(name, value); });
}

// With no result to return, a missing session and an exception both pass silently.
void KXBwtWizardOn(KXHandle h, int on) {
  BrokerSession* session = h != nullptr ? FromHandle(h)->session() : nullptr;
  if (session == nullptr) return;
  NoThrow(0, [&] {
    session->BwtWizardOn(on);
    return 0;
  });
}
