// The exports of calls: the other party's names, the answer to an invitation, the hang-up,
// and kick, ignore and ban.

#include "engine/lib/engine_handle.h"
#include "engine/session/broker_session.h"
#include "morvelta/morvelta.h"

using morvelta::BrokerSession;
using morvelta::FromHandle;
using morvelta::NoThrow;

namespace {

// Gives null both for a null handle and for a root without a session, so one test in each export
// covers both cases.
BrokerSession* SessionOf(KXHandle h) { return h != nullptr ? FromHandle(h)->session() : nullptr; }

// Writes just the terminator, leaving later bytes as they were; a caller may pass null for a name
// it does not want.
void Empty(char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

}  // namespace

void KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                    char third[KX_NAME_BYTES]) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) {
    Empty(user);
    Empty(display);
    Empty(third);
    return;
  }
  // NoThrow takes its result type from the first argument, so a void call returns a 0 that is
  // dropped.
  NoThrow(0, [&] {
    session->GetOtherName(user, display, third);
    return 0;
  });
}

int KXAcceptProtocolConnect(KXHandle h) {
  BrokerSession* session = SessionOf(h);
  // The same code stands for a missing session and for an exception; the caller cannot tell them
  // apart.
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->AcceptCall(); });
}

int KXRejectProtocolConnect(KXHandle h) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->RejectCall(); });
}

int KXHangupProtocolConnect(KXHandle h, int /*ignored*/) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->HangupCall(); });
}

// Just the handle is tested here; user and how reach the session as they came.
int KXBanUser(KXHandle h, const char* user, int how) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->BanUser(user, how); });
}
