/*
 * Turns a message posted by the engine into an ordered JSON object, and writes such objects as
 * single lines. The message number decides how wParam is read: as a status word with an event code
 * in its low half, or as a media kind. Names come from constant tables and no state is kept, so
 * engine threads and the command thread need no lock here. lParam is printed as a number and never
 * followed; HostWindow::OnPost adds the texts behind it.
 */
#include "tools/kxclient/host_message_json.h"

#include <cstdio>

#include "morvelta/morvelta.h"

namespace kxclient {
namespace {

struct Named {
  uint32_t value;
  const char* name;
};

constexpr Named kFlags[] = {
    {KXS_LOGGEDIN, "KXS_LOGGEDIN"},
    {KXS_ONLINE, "KXS_ONLINE"},
    {KXS_INVITED, "KXS_INVITED"},
    {KXS_CONFERENCE, "KXS_CONFERENCE"},
    {KXS_PEERINFO, "KXS_PEERINFO"},
    {KXS_CHAT, "KXS_CHAT"},
    {KXS_COMMAND, "KXS_COMMAND"},
    {KXS_JOINREQUEST, "KXS_JOINREQUEST"},
    {KXS_INVITEPENDING, "KXS_INVITEPENDING"},
};

// #code keeps the macro's spelling while the first field takes its value, so name and number
// cannot drift apart.
#define KX_NAMED(code) \
  { code, #code }
constexpr Named kCodes[] = {
    KX_NAMED(KXE_TRANSPORT_ERROR),
    KX_NAMED(KXE_PING_ANSWER),
    KX_NAMED(KXE_TIMEOUT),
    KX_NAMED(KXE_NOANSWER),
    KX_NAMED(KXE_BAD_STATUS),
    KX_NAMED(KXE_BAD_REPLY),
    KX_NAMED(KXE_UNKNOWN_METHOD),
    KX_NAMED(KXE_BAD_RESULT),
    KX_NAMED(KXE_BUSY),
    KX_NAMED(KXE_NEXT_SERVER),
    KX_NAMED(KXE_CONNECT_REFUSED),
    KX_NAMED(KXE_NO_SERVER),
    KX_NAMED(KXE_LOGIN_INVALID),
    KX_NAMED(KXE_REGISTRATION_FAILED),
    KX_NAMED(KXE_LOGIN_STATE),
    KX_NAMED(KXE_LOGIN_REFUSED),
    KX_NAMED(KXE_LOGGED_ELSEWHERE),
    KX_NAMED(KXE_SERVER_BUSY),
    KX_NAMED(KXE_CALL_STATE),
    KX_NAMED(KXE_BREAK_NO_RESOURCES),
    KX_NAMED(KXE_BREAK_ACCESS_DENIED),
    KX_NAMED(KXE_BREAK_NO_CREDITS),
    KX_NAMED(KXE_BREAK_BUSY),
    KX_NAMED(KXE_BREAK_NOT_FOUND),
    KX_NAMED(KXE_BREAK_UNAVAILABLE),
    KX_NAMED(KXE_BREAK_REJECTED),
    KX_NAMED(KXE_BREAK_FULL),
    KX_NAMED(KXE_BREAK_SERVER_BUSY),
    KX_NAMED(KXE_BREAK_ENDED),
    KX_NAMED(KXE_BREAK_HANGUP),
    KX_NAMED(KXE_BREAK_NOT_STARTED),
    KX_NAMED(KXE_BREAK_NO_RESOURCES_JOIN),
    KX_NAMED(KXE_BREAK_NAME_EXISTS),
    KX_NAMED(KXE_GROUP_INVITE),
    KX_NAMED(KXE_BREAK_BAD_PASSWORD),
    KX_NAMED(KXE_BREAK_SERVER_BUSY_CREATE),
    KX_NAMED(KXE_JOINED_AS_OWNER),
    KX_NAMED(KXE_PARTICIPANT_JOINED),
    KX_NAMED(KXE_PARTICIPANT_CHANGED),
    KX_NAMED(KXE_PARTICIPANT_LEFT),
    KX_NAMED(KXE_CHAT),
    KX_NAMED(KXE_COMMAND),
    KX_NAMED(KXE_DIRECT_CALL),
    KX_NAMED(KXE_SERVER_PROPERTIES),
    KX_NAMED(KXE_BOOK_DONE),
    KX_NAMED(KXE_BOOK_NOT_VALID),
    KX_NAMED(KXE_BOOK_DUPLICATE),
    KX_NAMED(KXE_BOOK_NOT_FOUND),
    KX_NAMED(KXE_BOOK_DB_ERROR),
    KX_NAMED(KXE_BOOK_FAILED),
};

constexpr Named kMediaKinds[] = {
    KX_NAMED(KXM_STREAM_ENDED),
    KX_NAMED(KXM_MEDIA_FAILED),
    KX_NAMED(KXM_MEDIA_CONNECTED),
    KX_NAMED(KXM_CLEAR_SLOTS),
};

constexpr Named kMessages[] = {
    KX_NAMED(WM_KX_EVENT),
    KX_NAMED(WM_KX_MEDIA),
    KX_NAMED(WM_KX_NETTEST),
    KX_NAMED(WM_KX_PROXYAUTH),
};
#undef KX_NAMED

constexpr uint32_t kFlagBitsFirst = 16;
constexpr uint32_t kFlagBitsLast = 28;

// The value is compared at 64 bits, so a wide media kind such as 0x100000001 is not cut down to 1
// and given the wrong name.
template <std::size_t N>
const char* Find(const Named (&table)[N], uint64_t value) {
  for (const Named& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return nullptr;
}

// The width is a minimum and does not count the 0x: Hex(0x2a, 4) gives 0x002a, while a value over
// 32 bits still prints whole at width 8.
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

Json StatusFlagNames(uint32_t word) {
  Json names = Json::array();
  // Names come in bit order, whatever the order of kFlags. Bits 0-15 belong to the event code, and
  // bits 29-31 show only in the wParam text.
  for (uint32_t bit = kFlagBitsFirst; bit <= kFlagBitsLast; ++bit) {
    const uint32_t flag = uint32_t{1} << bit;
    if ((word & flag) == 0) continue;
    const char* name = Find(kFlags, flag);
    names.push_back(name != nullptr ? std::string(name) : Hex(flag, 8));
  }
  return names;
}

std::string EventCodeName(uint32_t code) {
  if (const char* name = Find(kCodes, code)) return name;
  // A list code carries its kind in the number, so it is compared with the macro for each kind
  // from 1 to 10; a kind beyond that counts as unknown.
  for (uint32_t kind = 1; kind <= 10; ++kind) {
    if (code == KXE_LIST_READY(kind)) return "KXE_LIST_READY";
  }
  return "";
}

std::string MediaKindName(uintptr_t kind) {
  const char* name = Find(kMediaKinds, kind);
  return name != nullptr ? name : "";
}

Json DescribeHostMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  Json line;
  line["post"] = msg;
  const char* name = Find(kMessages, msg);
  line["message"] = name != nullptr ? Json(name) : Json(nullptr);
  line["wParam"] = Hex(wparam, 8);
  if (msg == WM_KX_EVENT) {
    const uint32_t word = static_cast<uint32_t>(wparam);
    const uint32_t code = word & 0xFFFF;
    line["flags"] = StatusFlagNames(word);
    line["code"] = Hex(code, 4);
    line["code_name"] = EventCodeName(code);
    line["event"] = code & 0xFFF;
    // List kinds lie 16 codes apart: 0x1630 gives (0x1630 - 0x1600) / 16 = 3. Other events have no
    // such key.
    if (line["code_name"] == "KXE_LIST_READY") line["list"] = (code - 0x1600) / 16;
  } else if (msg == WM_KX_MEDIA) {
    line["kind"] = wparam;
    line["kind_name"] = MediaKindName(wparam);
  }
  line["lParam"] = lparam;
  return line;
}

std::string ToLine(const Json& json) {
  // Indent -1 keeps the object on one line, and newlines inside texts are escaped. Without the
  // replace handler, dump would throw on invalid UTF-8, in OnPost right inside the engine's
  // callback.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kxclient
