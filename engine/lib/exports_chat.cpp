// The exports of chat texts and remote commands.

#include "engine/lib/engine_handle.h"
#include "engine/session/broker_session.h"
#include "morvelta/morvelta.h"

using morvelta::BrokerSession;
using morvelta::FromHandle;
using morvelta::NoThrow;

namespace {

// Null for a null handle as well as for a root that has no session yet to offer, so callers test
// once.
BrokerSession* SessionOf(KXHandle h) { return h != nullptr ? FromHandle(h)->session() : nullptr; }

void EmptyBuffers(char* sender, char* text) {
  if (sender != nullptr) sender[0] = '\0';
  if (text != nullptr) text[0] = '\0';
}

}  // namespace

// KXE_BUSY covers both a missing session and an exception; any other result is the session's own,
// passed through unchanged.
int KXSendMessage(KXHandle h, const char* text, const char* recipient) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->SendMessage(text, recipient); });
}

int KXSendCommand(KXHandle h, const char* text, const char* recipient) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->SendCommand(text, recipient); });
}

int KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                     char text[KX_CHAT_TEXT_BYTES]) {
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) {
    // Without a session the buffers still become empty strings, so a caller that reads them
    // without looking at the result finds terminated text.
    EmptyBuffers(sender, text);
    return -1;
  }
  // An exception gives -1 as well, but the buffers are not emptied on that path.
  return NoThrow(-1, [&] { return session->GetChatMessage(id, sender, text); });
}

void KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                         char text[KX_CHAT_TEXT_BYTES]) {
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) {
    EmptyBuffers(sender, text);
    return;
  }
  // The 0 just gives NoThrow a result type; this export reports nothing to its caller.
  NoThrow(0, [&] {
    session->GetCommandMessage(id, sender, text);
    return 0;
  });
}
