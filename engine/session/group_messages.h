#pragma once

// The bodies of group conferences: what a client sends to join, to ask an owner for an
// invitation, to invite a user into its own conference and to tell the others its media
// filter; and what it reads of the broker's answers: the code a "Join" answer reports and a
// participant's announcement ("ReceiverConnected").
//
// Threads: plain functions; the session thread calls them.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/core/message/message_container.h"
#include "engine/session/peer_connection_table.h"

namespace morvelta {

inline constexpr char kMethodJoin[] = "Join";
inline constexpr char kMethodReqInvite[] = "ReqInvite";
inline constexpr char kMethodInviteToMulti[] = "InviteToMulti";
inline constexpr char kMethodConnectReceiver[] = "ConnectReceiver";
inline constexpr char kMethodReceiverConnected[] = "ReceiverConnected";
inline constexpr char kKeyMediaFilter[] = "MediaFiltr";  // sic: the service's spelling
inline constexpr char kKeyEndPoint[] = "EndPoint";
// The node command that invites a user into the own group conference.
inline constexpr char kCommandInvite[] = "Invite";

// "Join" Types: 2 free, 3 half-private, 4 public, 5 multi (and hot), 6 intercom, 7 VIP.
inline constexpr int32_t kJoinTypeFree = 2;
inline constexpr int32_t kJoinTypeHalfPrivate = 3;
inline constexpr int32_t kJoinTypePublic = 4;
inline constexpr int32_t kJoinTypeMulti = 5;
inline constexpr int32_t kJoinTypeIntercom = 6;
inline constexpr int32_t kJoinTypeVip = 7;
// The "Join" answer that lets the user in.
inline constexpr int32_t kJoinResultJoined = 6;
// A join request and a group invitation name this Type.
inline constexpr int32_t kGroupInviteType = 5;
// A join request is answered only while the conference holds fewer participants.
inline constexpr int kMaxParticipantsForRequest = 6;

// `caps` is the own capability blob ("ClientCaps"), left out when empty.
MessageContainer BuildJoin(int32_t type, std::string_view password, std::string_view conference,
                           std::string_view own_user, std::span<const uint8_t> caps);
MessageContainer BuildReqInvite(std::string_view owner_call_id, std::span<const uint8_t> caps);
MessageContainer BuildGroupInvite(std::string_view conference, std::string_view call_id,
                                  std::string_view name, std::string_view password);
MessageContainer BuildConnectReceiver(std::string_view participant, std::string_view own_user,
                                      int32_t media_filter);

// The break code of the refusal causes a "Join" answer's Result and a "Reject"'s Cause share
// (0-5, 7 and 8); false for the others, where the two differ.
bool SharedRefusalCode(int32_t cause, uint32_t* code);

// The code a "Join" answer with this Result reports when it did not let the user in.
uint32_t JoinRefusalCode(int32_t result);

// A participant's announcement read into `record` (texts cut to what a record keeps): the
// announcement kind ("Result", -1 when absent) and the code it reports. `record.conference`,
// `own_user` and `broker` are the caller's to fill. A direct stream without a usable "Host"
// and "Port" is kept as an event of no kind (code 0).
struct Announcement {
  int32_t result = -1;
  uint32_t code = 0;
  ParticipantRecord record;
};
Announcement ReadReceiverConnected(const MessageContainer& body);

}  // namespace morvelta
