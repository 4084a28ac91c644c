// The exports that lead into the session: the current server, the own names, login, logout
// and the automatic-login state, the address book and user lists, and the network test.

#include "engine/lib/engine_handle.h"
#include "engine/session/broker_session.h"
#include "morvelta/morvelta.h"

using morvelta::BrokerSession;
using morvelta::FromHandle;
using morvelta::NoThrow;

namespace {

// Folds a null handle and a root without a session into one null, which each export below turns
// into its own failure value.
BrokerSession* SessionOf(KXHandle h) { return h != nullptr ? FromHandle(h)->session() : nullptr; }

}  // namespace

int KXSetCurrentServer(KXHandle h, const char* server_id) {
  BrokerSession* session = SessionOf(h);
  // The same value is used for a missing session and for an exception, so the caller sees one kind
  // of failure.
  if (session == nullptr) return BrokerSession::kSetServerFailed;
  return NoThrow(BrokerSession::kSetServerFailed,
                 [&] { return session->SetCurrentServer(server_id); });
}

// Without a session this returns 0 and leaves all three buffers as they were, so the caller must
// look at the result before reading them.
int KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                char third[KX_NAME_BYTES]) {
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 0;
  return NoThrow(0, [&] { return session->GetMyName(user, display, third); });
}

// Gives -1 when there is no session to ask or when asking throws.
int KXGetAutologin(KXHandle h) {
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) return -1;
  return NoThrow(-1, [&] { return session->GetAutoLogin(); });
}

// The strings and the flag go to the session unchecked by this layer, and its result comes back
// unchanged. KXE_BUSY is added for a missing session or an exception.
int KXLoginToServer(KXHandle h, const char* name, const char* password, int auto_login) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->LoginToServer(name, password, auto_login); });
}

int KXLogoutServer(KXHandle h) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->LogoutServer(); });
}

int KXSetAutologin(KXHandle h, int on) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return KXE_BUSY;
  return NoThrow(KXE_BUSY, [&] { return session->RequestAutoLogin(on); });
}

int KXAddressBook(KXHandle h, int op, const char* text, int kind) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 0;
  return NoThrow(0, [&] { return session->AddressBook(op, text, kind); });
}

// The table pointer is cleared before the session is looked up, so a null handle or a missing
// session leaves the caller with null, not with a stale pointer.
void KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) {
  if (table == nullptr) return;
  *table = nullptr;
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return;
  NoThrow(0, [&] {
    session->GetLoggedUsersList(table, kind);
    return 0;
  });
}

// Without a session the answer is 0 and none of the field buffers is written.
int KXReadUserInfo(KXHandle h, const char* user_name, char* const fields[KX_USER_INFO_FIELDS]) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 0;
  return NoThrow(0, [&] { return session->ReadUserInfo(user_name, fields); });
}

int KXBwtStart(KXHandle h, const KXWindow* test_window) {
  BrokerSession* session = SessionOf(h);
  // The start has its own failure value, 4, for a missing session and for an exception alike; the
  // stop below uses 0 and the get uses 1, so the three results cannot share one check.
  if (session == nullptr) return 4;
  return NoThrow(4, [&] { return session->StartNetworkTest(test_window); });
}

int KXBwtStop(KXHandle h) {
  BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 0;
  return NoThrow(0, [&] { return session->StopNetworkTest(); });
}

// The type of record is not known here: the pointer and key go straight to the session. On a
// missing session the record stays unwritten.
int KXBwtGet(KXHandle h, void* record, int key) {
  const BrokerSession* session = SessionOf(h);
  if (session == nullptr) return 1;
  return NoThrow(1, [&] { return session->GetNetworkTest(record, key); });
}
