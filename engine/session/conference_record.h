#pragma once

// ConferenceRecord: one party of the session's view. Used five times: as the own record (the
// own endpoint, user, login and capabilities) and as the four conference slots (a conference
// and its other party). Fields that only one of the two uses stay empty in the other.
//
// Threads: owned by the session thread. The own record's names, rights and auto-login state
// are also read by other threads, under the session lock, which the session thread holds
// while it writes them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/endpoint/endpoint_record.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "engine/session/client_caps.h"
#include "engine/session/peer_connection_table.h"
#include "engine/session/session_constants.h"

namespace morvelta {

class ConferenceRecord {
 public:
  ConferenceRecord() = default;
  ~ConferenceRecord();
  ConferenceRecord(const ConferenceRecord&) = delete;
  ConferenceRecord& operator=(const ConferenceRecord&) = delete;

  // A slot after the link went down or its conference ended, or before it takes another: every
  // text is freed (the peer's endpoint name too, so that the peer speaks no more; the session
  // deletes the ways it stored for that name first), kind 0, connection mode 4, state 0, no
  // endpoints, no broker trusted, the peer's capabilities forgotten, both stream channels reset
  // and deleted, no participants.
  void ClearSlot();
  // The own record when a new login arrives: the user's texts, login name, password and
  // rights are cleared; the endpoint name, the listen addresses and the own capabilities
  // stay (the configuration sent right after a login reports the addresses).
  void ClearOwnUser();
  // Forgets the password given to a login (wiped first).
  void ForgetPassword();

  // The broker part of the conference name: what follows its first '@' ("<conference>@<broker>";
  // a broker name may hold an '@' of its own); empty without one.
  std::string_view ConferenceBroker() const;

  std::string conference_name;  // slots: "<conference>@<broker name>"
  std::string endpoint_name;    // own endpoint / the peer's endpoint
  std::string user_name;
  std::string display_name;
  std::string call_id;
  std::string login_name;                  // own: the name given to a login
  std::string password;                    // own: the password given to a login, until answered
  std::string join_name;                   // slots: the conference to join or create
  std::string join_password;               // slots: its password
  int32_t auto_login = kAutoLoginUnknown;  // own: -1 unknown, 0 off, 1 on
  int32_t kind = 0;                        // slots: 0 one-to-one, 2..5 conferences
  int32_t connection_mode = kDefaultConnectionMode;
  // Own: the listen addresses. Slots: the peer's endpoints.
  std::vector<EndpointRecord> endpoints;
  int32_t state = 0;  // slots: 0 idle, 1 sent, 2 accepted, 4 media; +8 hanging up
  // Slot 0: the state-1 request is a "Join" (not a create or a request to be invited).
  bool joining = false;
  bool need_connect_info = false;
  int32_t rights = 0;  // own: the account's rights word
  // Slots: the broker that speaks for this slot's conference besides the home and listed ones:
  // set only for a conference this user created, joined or accepted (the broker its create or
  // join went to, then the one its name gives), and gone when the call ends. A conference name
  // pushed in an invitation or announcement makes no broker.
  std::string trusted_broker;
  ClientCaps caps;
  // Own: where the intercom's direct stream goes ("SenderConnected").
  std::string intercom_host;
  uint16_t intercom_port = 0;
  std::string intercom_protocol;
  // Slots: the conference's media channels, from the media connect until the sender and the
  // receiver take them.
  std::unique_ptr<SendChannel> send_channel;
  std::unique_ptr<ReceiveChannel> receive_channel;
  // Slots: the participants of a group conference (its own lock; read from other threads).
  PeerConnectionTable peers;
};

}  // namespace morvelta
