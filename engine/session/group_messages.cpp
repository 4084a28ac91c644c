/*
 * Composes the request bodies a client sends for a group conference and turns what comes back into
 * break codes and participant records. Each builder starts from an empty container, writes the
 * method name first and returns the container by value. ReadReceiverConnected sorts an
 * announcement by its Result into a record state and an event code; PeerConnectionTable::Take
 * later switches on that state. Nothing here keeps state between calls.
 */
#include "engine/session/group_messages.h"

#include <string>

#include "engine/core/util/bounded_text.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"

namespace morvelta {
namespace {

// A view need not end in a NUL, so the text is copied into a string that lives until AddString
// returns. A NUL inside the text ends the value there.
void AddText(MessageContainer& body, const char* key, std::string_view text) {
  body.AddString(key, std::string(text).c_str());
}

void AddCaps(MessageContainer& body, std::span<const uint8_t> caps) {
  if (!caps.empty()) body.AddBinary(kKeyClientCaps, caps.data(), caps.size());
}

// User name, stream name and host all come through here, so the same size limit holds for each of
// them.
std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

}  // namespace

// The type goes out as the caller gave it, without a check against the kJoinType values. The three
// texts are passed on even when empty, unlike the capabilities.
MessageContainer BuildJoin(int32_t type, std::string_view password, std::string_view conference,
                           std::string_view own_user, std::span<const uint8_t> caps) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodJoin);
  body.AddInt(kKeyType, type);
  AddText(body, kKeyPassword, password);
  AddText(body, kKeyName, conference);
  AddText(body, kKeyUserName, own_user);
  AddCaps(body, caps);
  return body;
}

MessageContainer BuildReqInvite(std::string_view owner_call_id, std::span<const uint8_t> caps) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodReqInvite);
  body.AddInt(kKeyType, kGroupInviteType);
  AddText(body, kKeyCallId, owner_call_id);
  AddCaps(body, caps);
  return body;
}

MessageContainer BuildGroupInvite(std::string_view conference, std::string_view call_id,
                                  std::string_view name, std::string_view password) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodInvite);
  AddText(body, kKeyConference, conference);
  body.AddInt(kKeyType, kGroupInviteType);
  AddText(body, kKeyCallId, call_id);
  AddText(body, kKeyName, name);
  AddText(body, kKeyPassword, password);
  return body;
}

MessageContainer BuildConnectReceiver(std::string_view participant, std::string_view own_user,
                                      int32_t media_filter) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodConnectReceiver);
  AddText(body, kKeyName, participant);
  AddText(body, kKeyUserName, own_user);
  body.AddInt(kKeyMediaFilter, media_filter);
  return body;
}

// `*code` is left untouched when no row matches, so look at the return value before using it.
bool SharedRefusalCode(int32_t cause, uint32_t* code) {
  struct Row {
    int32_t cause;
    uint32_t code;
  };
  // 6 has no row: as a "Join" Result it is kJoinResultJoined, not a refusal.
  static constexpr Row kRows[] = {
      {0, KXE_BREAK_REJECTED},    {1, KXE_BREAK_FULL},          {2, KXE_BREAK_BUSY},
      {3, KXE_BREAK_UNAVAILABLE}, {4, KXE_BREAK_SERVER_BUSY},   {5, KXE_BREAK_NOT_FOUND},
      {7, KXE_BREAK_NO_CREDITS},  {8, KXE_BREAK_ACCESS_DENIED},
  };
  for (const Row& row : kRows) {
    if (row.cause == cause) {
      *code = row.code;
      return true;
    }
  }
  return false;
}

// The shared table is asked first and only what it lacks reaches the switch: 1 gives
// KXE_BREAK_FULL from the table, 407 gives the same code from the switch. Result 6 would fall to
// the default, so call this only once the answer is known to be a refusal.
uint32_t JoinRefusalCode(int32_t result) {
  uint32_t code = 0;
  if (SharedRefusalCode(result, &code)) return code;
  switch (result) {
    case 407:
      return KXE_BREAK_FULL;
    case 11:
      return KXE_BREAK_NO_RESOURCES_JOIN;
    case 401:
    case 405:
      return KXE_BREAK_BAD_PASSWORD;
    case 408:
      return KXE_BREAK_NOT_STARTED;
    case 409:
      return KXE_BREAK_ENDED;
    case 411:
      return KXE_BREAK_SERVER_BUSY_CREATE;
    default:
      return KXE_BREAK_NO_RESOURCES;
  }
}

Announcement ReadReceiverConnected(const MessageContainer& body) {
  Announcement out;
  ParticipantRecord& record = out.record;
  if (!body.GetInt(kKeyResult, out.result)) out.result = -1;
  record.user_name = TextOf(body, kKeyUserName);
  switch (out.result) {
    case kParticipantNew: {
      body.GetInt(kKeyType, record.type);
      body.GetInt(kKeyMediaFilter, record.media_filter);
      bool usable = true;
      if (record.type == kPeerTypeBroker) {
        record.stream_name = TextOf(body, kKeyName);
      } else {
        record.host = TextOf(body, kKeyHost);
        body.GetInt(kKeyPort, record.port);
        // A direct stream needs a host and a port from 1 to 65535: port 0 or 65536 makes it
        // unusable. A broker stream skips this test.
        usable = !record.host.empty() && record.port > 0 && record.port <= 0xFFFF;
      }
      uint32_t length = 0;
      const uint8_t* caps = body.GetBinary(kKeyClientCaps, length);
      // Missing or unreadable capabilities do not spoil the announcement; the record goes on with
      // reset ones, whatever a failed Parse left behind.
      if (caps == nullptr || !record.caps.Parse(std::span(caps, length))) record.caps.Reset();
      // With kPeerStateNone, Take answers kReceiverNothing and never runs the connector for this
      // event.
      record.state = usable ? kPeerStateNew : kPeerStateNone;
      out.code = usable ? KXE_PARTICIPANT_JOINED : 0;
      break;
    }
    // The user name read above is enough here: Take uses it to find the active entry it removes.
    case kParticipantLeft:
      record.state = kPeerStateLeft;
      out.code = KXE_PARTICIPANT_LEFT;
      break;
    case kParticipantChanged:
      body.GetInt(kKeyMediaFilter, record.media_filter);
      record.state = kPeerStateChanged;
      out.code = KXE_PARTICIPANT_CHANGED;
      break;
    default:
      record.state = kPeerStateNone;
      out.code = 0;
      break;
  }
  return out;
}

}  // namespace morvelta
