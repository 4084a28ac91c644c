// The exports of group conferences: a look at a participant event.

#include <string>

#include "engine/core/util/bounded_text.h"
#include "engine/lib/engine_handle.h"
#include "engine/session/broker_session.h"
#include "morvelta/morvelta.h"

using morvelta::BrokerSession;
using morvelta::FromHandle;
using morvelta::NoThrow;

namespace {

BrokerSession* SessionOf(KXHandle h) { return h != nullptr ? FromHandle(h)->session() : nullptr; }

}  // namespace

int KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]) {
  // Emptied before anything can fail, so a missing session or an exception still leaves a
  // terminated string.
  if (name != nullptr) name[0] = '\0';
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 0;
  return NoThrow(0, [&] {
    std::string participant;
    // The name goes to a local string first; the caller's buffer is filled after the peek has
    // succeeded.
    const uint32_t filter = session->PeekReceiverState(event_id, &participant);
    // A null name is allowed: the caller then gets the filter alone.
    if (name != nullptr) {
      morvelta::CopyTextBounded(participant, name, KX_RECEIVER_NAME_BYTES);
    }
    return static_cast<int>(filter);
  });
}
