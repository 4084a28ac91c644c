/*
 * Builds the key-value bodies that GroupConference queues for clients or returns as its answer to
 * a join. A builder starts from WithMethod, which puts "Method" in first, and then adds its values
 * in sending order, so moving a line here changes what goes out. The functions keep no state and
 * check none of their arguments; choosing the recipient and the result code is left to the caller.
 */
#include "tools/broker/group_bodies.h"

namespace kxbroker {
namespace {

using morvelta::MessageContainer;

// group_conference.cpp has its own constant with this value for the type of a room, so the two
// have to change together.
constexpr int32_t kTypeHot = 5;

// An empty block adds no key at all, instead of a key with zero bytes.
void AddCaps(MessageContainer& body, const std::vector<uint8_t>& caps) {
  if (!caps.empty()) body.AddBinary("ClientCaps", caps.data(), caps.size());
}

MessageContainer WithMethod(const char* method) {
  MessageContainer body;
  body.AddString("Method", method);
  return body;
}

}  // namespace

// `owner`, `display` and `caps` describe the owner of the room, not the client that is joining.
MessageContainer JoinedBody(const std::string& conference, const std::string& owner,
                            const std::string& display, const std::vector<uint8_t>& caps) {
  MessageContainer body = WithMethod("Join");
  body.AddInt("Result", kJoinJoined);
  body.AddString("Conference", conference.c_str());
  body.AddString("UserName", owner.c_str());
  body.AddString("DisplayName", display.c_str());
  AddCaps(body, caps);
  return body;
}

MessageContainer JoinRefusedBody(int32_t result) {
  MessageContainer body = WithMethod("Join");
  body.AddInt("Result", result);
  return body;
}

// Describes `member` to somebody else: a join uses it both to show the newcomer to the others and
// to show the others to the newcomer.
MessageContainer ReceiverNewBody(const GroupMember& member) {
  MessageContainer body = WithMethod("ReceiverConnected");
  body.AddInt("Result", kReceiverNew);
  body.AddString("UserName", member.user.c_str());
  body.AddString("Name", member.stream.c_str());
  body.AddInt("Type", kReceiverThroughBroker);
  body.AddInt("MediaFiltr", member.media_filter);
  AddCaps(body, member.caps);
  return body;
}

MessageContainer ReceiverLeftBody(const std::string& user) {
  MessageContainer body = WithMethod("ReceiverConnected");
  body.AddInt("Result", kReceiverLeft);
  body.AddString("UserName", user.c_str());
  return body;
}

MessageContainer ReceiverChangedBody(const std::string& user, int32_t media_filter) {
  MessageContainer body = WithMethod("ReceiverConnected");
  body.AddInt("Result", kReceiverChanged);
  body.AddString("UserName", user.c_str());
  body.AddInt("MediaFiltr", media_filter);
  return body;
}

MessageContainer ReqInviteBody(const std::string& call_id, const std::string& display,
                               const std::vector<uint8_t>& caps) {
  MessageContainer body = WithMethod("ReqInvite");
  body.AddString("CallId", call_id.c_str());
  body.AddString("DisplayName", display.c_str());
  AddCaps(body, caps);
  return body;
}

// "Name" carries the join name, for which Invite puts in the room's name when the room has no
// separate one.
MessageContainer InviteToMultiBody(const InviteToMultiFields& fields) {
  MessageContainer body = WithMethod("InviteToMulti");
  body.AddString("Conference", fields.conference.c_str());
  body.AddString("UserName", fields.owner.c_str());
  body.AddString("Name", fields.join_name.c_str());
  body.AddString("Password", fields.password.c_str());
  body.AddString("DisplayName", fields.display.c_str());
  body.AddString("CallId", fields.owner_call_id.c_str());
  body.AddString("EndPoint", fields.owner_endpoint.c_str());
  body.AddInt("Type", kTypeHot);
  body.AddBool("NeedConnectInfo", false);
  AddCaps(body, fields.caps);
  return body;
}

MessageContainer RequestRejectedBody(const std::string& conference,
                                     const std::string& owner_call_id, int32_t cause) {
  MessageContainer body = WithMethod("Reject");
  // ReqInvite passes an empty name when it found no room, while Reject passes the name of the room
  // that refused.
  if (!conference.empty()) body.AddString("Conference", conference.c_str());
  body.AddString("CallId", owner_call_id.c_str());
  body.AddInt("Cause", cause);
  return body;
}

MessageContainer ConferenceDeletedBody(const std::string& name) {
  MessageContainer body = WithMethod("ConferenceDeleted");
  body.AddInt("Result", 0);
  body.AddString("Name", name.c_str());
  return body;
}

}  // namespace kxbroker
