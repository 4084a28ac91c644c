#pragma once

// The bodies the broker sends about group conferences, key by key in the order the clients'
// golden bodies have them ("Method" first). A missing capability block leaves "ClientCaps" out.
//
// Plain functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/group_room.h"

namespace kxbroker {

// "Join" answers ("Result" 6: joined).
inline constexpr int32_t kJoinJoined = 6;
inline constexpr int32_t kJoinNotFound = 5;
inline constexpr int32_t kJoinAccessDenied = 8;
inline constexpr int32_t kJoinBadPassword = 405;
inline constexpr int32_t kJoinFull = 407;
inline constexpr int32_t kJoinEnded = 409;

// "ReceiverConnected" results.
inline constexpr int32_t kReceiverNew = 2;
inline constexpr int32_t kReceiverLeft = 3;
inline constexpr int32_t kReceiverChanged = 4;
// "Type" of a stream that comes through the broker.
inline constexpr int32_t kReceiverThroughBroker = 1;

// {"Join", "Result" 6, "Conference", "UserName" owner, "DisplayName", "ClientCaps"}.
morvelta::MessageContainer JoinedBody(const std::string& conference, const std::string& owner,
                                      const std::string& display, const std::vector<uint8_t>& caps);
// {"Join", "Result"}.
morvelta::MessageContainer JoinRefusedBody(int32_t result);
// {"ReceiverConnected", "Result" 2, "UserName", "Name" stream, "Type" 1, "MediaFiltr",
// "ClientCaps"}.
morvelta::MessageContainer ReceiverNewBody(const GroupMember& member);
// {"ReceiverConnected", "Result" 3, "UserName"}.
morvelta::MessageContainer ReceiverLeftBody(const std::string& user);
// {"ReceiverConnected", "Result" 4, "UserName", "MediaFiltr"}.
morvelta::MessageContainer ReceiverChangedBody(const std::string& user, int32_t media_filter);
// To the owner: {"ReqInvite", "CallId" requester's, "DisplayName", "ClientCaps"}.
morvelta::MessageContainer ReqInviteBody(const std::string& call_id, const std::string& display,
                                         const std::vector<uint8_t>& caps);
struct InviteToMultiFields {
  std::string conference;
  std::string owner;
  std::string join_name;
  std::string password;
  std::string display;
  std::string owner_call_id;
  std::string owner_endpoint;
  std::vector<uint8_t> caps;
};
// {"InviteToMulti", "Conference", "UserName", "Name", "Password", "DisplayName", "CallId",
// "EndPoint", "Type" 5, "NeedConnectInfo" false, "ClientCaps"}.
morvelta::MessageContainer InviteToMultiBody(const InviteToMultiFields& fields);
// To a requester: {"Reject", "Conference", "CallId" the owner's, "Cause"} (0 the owner refused,
// 5 no such hot conference). No "Conference" when `conference` is empty (there is none to name).
morvelta::MessageContainer RequestRejectedBody(const std::string& conference,
                                               const std::string& owner_call_id, int32_t cause);
// {"ConferenceDeleted", "Result" 0, "Name"}.
morvelta::MessageContainer ConferenceDeletedBody(const std::string& name);

}  // namespace kxbroker
