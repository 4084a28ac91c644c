// TKXCore's call state and events: every status word and media message from every state,
// as one table of (state, remembered word, message, handlers, the fake's answers) ->
// (events in order, engine calls, the state and flags after).

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/components/core/core_constants.h"
#include "morvelta/morvelta.h"
#include "tests/client/core/core_fixture.h"

namespace brisvane::testing {
namespace {

using Access = TKXCoreTestAccess;

// Short names for the status bits of an event word. A word is these bits OR-ed with one KXE_ event
// number, so kOn | KXE_NOANSWER reports "online" and a failed login in a single post.
constexpr uint32_t kOn = KXS_ONLINE;
constexpr uint32_t kIn = KXS_LOGGEDIN;
// The resting word of a logged-in core. csCalling uses it too: dialling sets no status bit, so the
// word alone cannot tell the two states apart and a row must give both state and word.
constexpr uint32_t kIdle = kOn | kIn;
constexpr uint32_t kConf = KXS_CONFERENCE;
constexpr uint32_t kInv = KXS_INVITED;
constexpr uint32_t kJoin = KXS_JOINREQUEST;
constexpr uint32_t kChat = KXS_CHAT;
constexpr uint32_t kCmd = KXS_COMMAND;

// Bits for Case::handlers, each tested on its own in Arrange. kMessage | kCommand is 6 and assigns
// those two handlers while leaving the incoming one unassigned.
constexpr unsigned kIncomming = 1;
constexpr unsigned kMessage = 2;
constexpr unsigned kCommand = 4;

// Account words: 0x3F1 fits a communicator with every right; the others do not.
constexpr int kCommunicator = 0x3F1;

// These strings are compared whole with the fake's call log, so spacing and argument names must
// match what the fake writes for each call.
const std::string kGetMyName = "KXGetMyName(h, user, display, third)";
const std::string kGetAutologin = "KXGetAutologin(h)";
const std::string kLogout = "KXLogoutServer(h)";
const std::string kReject = "KXRejectProtocolConnect(h)";
const std::string kGetOtherName = "KXGetOtherName(h, user, display, third)";
// Expected wherever the conference bit falls, and also when the peer sends "EchoOFF". Switching
// echo on uses mode 3 instead of 0.
const std::string kEchoOff = "KXSetEchoMode(h, 0)";
const std::string kHangup = "KXHangupProtocolConnect(h, 0)";

// The id is the message's lparam: a chat post with lparam 7 must fetch message 7.
std::string GetChat(int id) {
  return "KXGetChatMessage(h, " + std::to_string(id) + ", sender, text)";
}
// The id is the lparam only when the post is for the command itself. If a chat post with lparam 7
// also carries kCmd, the 7 belongs to the chat, and the row expects GetCommand(0) after
// GetChat(7).
std::string GetCommand(int id) {
  return "KXGetCommandMessage(h, " + std::to_string(id) + ", sender, text)";
}
// The kind is the number that KXE_LIST_READY carries, and the same number comes back as the first
// value of the "ListReady" event.
std::string GetList(int kind) {
  return "KXGetLoggedUsersList(h, table, " + std::to_string(kind) + ")";
}

// One row of the table. The defaults describe an offline core that remembers nothing, so a row
// names only what differs from that. The rows use designated initializers, which C++ requires in
// declaration order: moving a field here breaks each row that names it out of the new order.
struct Case {
  const char* name = "";
  TKXCallState state = csOffline;
  // The status bits the core saw last. A rise or fall is the difference between these and the new
  // word, so they have to fit the state: csInConference with only kIdle here would make a word
  // with kConf look like a new rise.
  uint32_t remembered = 0;
  // Chooses the handler under test: WM_KX_EVENT goes to WmKxEvent, and other values go to
  // WmKxMedia.
  uint32_t msg = WM_KX_EVENT;
  // For an event, status bits plus event number; for a media message, just the KXM_ kind.
  uintptr_t wparam = 0;
  // Its meaning depends on the message: a chat or command id, a participant number, an
  // address-book request id, or for KXM_STREAM_ENDED which stream ended, with 0 for the send
  // stream.
  intptr_t lparam = 0;
  // Names the receiver whose stream ended, as in "bob>" with lparam 1.
  std::string text{};
  unsigned handlers = 0;
  // The account word the fake answers with. It matters when the logged-in bit rises: 0x3F1 is
  // accepted, while 0x3F2 and 0x3E1 lead to Warning(11) and a logout.
  int account = kCommunicator;
  bool logging_in = false;
  // 1 is also the value that a falling conference bit restores, so a row that wants to see the
  // reset has to start from 0 or 2.
  uint8_t echo = 1;
  bool owner = false;
  bool handshake = false;
  // A closing core must leave everything as it is: no events, no engine calls, and even the
  // remembered word stays, although the new word drops every bit.
  bool closing = false;
  // The complete list in order, not a subset. An empty list demands that nothing is reported, and
  // when two bits change in one word the order counts: login and link falling together give
  // Mode(4), then Mode(2).
  std::vector<std::string> events{};
  // Also complete and ordered. For a refused account, the name and autologin queries come before
  // the logout.
  std::vector<std::string> calls{};
  // Unset: as before (the remembered word: the word's status bits for WM_KX_EVENT).
  std::optional<TKXCallState> final_state{};
  // Needed when the core does not accept a bit of the word. A rejected invitation leaves kInv out,
  // a conference rising outside a call leaves kConf out, and a refused account leaves kIn out. The
  // closing row also names it, though there it equals the start value.
  std::optional<uint32_t> final_remembered{};
  // A login on its way ends when the logged-in bit rises, whether the account fits or not, when
  // the online bit falls, and on some warning numbers. KXE_LOGIN_STATE without kIn does not end
  // it, since that answer may belong to the time before the login request.
  std::optional<bool> final_logging_in{};
  // Changed by the peer's commits, EchoOnCommit to 0 and EchoOffCommit to 1, and set back to 1
  // when the conference bit falls. The requests EchoOn and EchoOFF only call the engine and leave
  // it alone.
  std::optional<uint8_t> final_echo{};
  // Set anew by each rising conference bit: true for KXE_JOINED_AS_OWNER while calling, false
  // otherwise. Rows that expect false start from true, so that a value merely left alone would
  // show.
  std::optional<bool> final_owner{};
  // True once the conference bit has risen during a call, which comes before the media connect. It
  // is cleared when the bit falls.
  std::optional<bool> final_handshake{};
};

// Builds the table: first the rows written out by hand, then loops that append one row per event
// number for the families that differ only in number and answer. Each row runs on a fresh core, so
// their order carries no meaning and a new row can go anywhere.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      // The link and the login.
      {.name = "online rises",
       .wparam = kOn | KXE_LOGIN_STATE,
       .events = {"Mode(1)"},
       .final_state = csConnected},
      {.name = "logged in rises with a fitting account",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kIdle | KXE_LOGIN_STATE,
       .logging_in = true,
       .events = {"Mode(3)"},
       .calls = {kGetMyName, kGetAutologin},
       .final_state = csLoggedIn,
       .final_logging_in = false},
      {.name = "online and logged in rise together",
       .wparam = kIdle | KXE_LOGIN_STATE,
       .events = {"Mode(1)", "Mode(3)"},
       .calls = {kGetMyName, kGetAutologin},
       .final_state = csLoggedIn},
      {.name = "online, logged in and invited rise in one pass",
       .wparam = kIdle | kInv | KXE_CALL_STATE,
       .handlers = kIncomming,
       .events = {"Mode(1)", "Mode(3)", "Incomming(1,0)"},
       .calls = {kGetMyName, kGetAutologin},
       .final_state = csLoggedIn},
      {.name = "an advisor account is logged out",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kIdle | KXE_LOGIN_STATE,
       .account = 0x3F2,
       .logging_in = true,
       .events = {"Warning(11)"},
       .calls = {kGetMyName, kGetAutologin, kLogout},
       .final_remembered = kOn,
       .final_logging_in = false},
      {.name = "an account without its valid bit is logged out",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kIdle | KXE_LOGIN_STATE,
       .account = 0x3E1,
       .events = {"Warning(11)"},
       .calls = {kGetMyName, kGetAutologin, kLogout},
       .final_remembered = kOn},
      {.name = "logged in falls",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kOn | KXE_LOGIN_STATE,
       .events = {"Mode(4)"},
       .final_state = csConnected},
      {.name = "logged in falls while calling",
       .state = csCalling,
       .remembered = kIdle,
       .wparam = kOn | KXE_LOGIN_STATE,
       .events = {"CallBreak(1)", "Mode(4)"},
       .final_state = csConnected},
      {.name = "logged in and online fall together",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = 0,
       .events = {"Mode(4)", "Mode(2)"},
       .final_state = csOffline},
      {.name = "logged in falls in a conference whose bit stays: invalid",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kOn | kConf | KXE_LOGIN_STATE,
       .events = {"Mode(0)"},
       .final_state = csConnected},
      {.name = "logged in falls while ending: invalid",
       .state = csEnding,
       .remembered = kIdle | kConf,
       .wparam = kOn | kConf | KXE_LOGIN_STATE,
       .events = {"Mode(0)"},
       .final_state = csConnected},
      {.name = "online falls",
       .state = csConnected,
       .remembered = kOn,
       .wparam = 0,
       .logging_in = true,
       .events = {"Mode(2)"},
       .final_state = csOffline,
       .final_logging_in = false},
      {.name = "online falls in a conference: invalid",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIn | kConf,
       .events = {"Mode(0)"},
       .final_state = csOffline},

      // The conference bit.
      {.name = "conference rises while calling, as its owner",
       .state = csCalling,
       .remembered = kIdle,
       .wparam = kIdle | kConf | KXS_PEERINFO | KXE_JOINED_AS_OWNER,
       .calls = {kGetOtherName},
       .final_owner = true,
       .final_handshake = true},
      {.name = "conference rises while calling, as a participant",
       .state = csCalling,
       .remembered = kIdle,
       .wparam = kIdle | kConf | KXE_CALL_STATE,
       .owner = true,
       .calls = {kGetOtherName},
       .final_owner = false,
       .final_handshake = true},
      {.name = "conference rises outside a call: not taken",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kConf | KXE_JOINED_AS_OWNER,
       .owner = true,
       .final_remembered = kIdle,
       .final_owner = false},
      {.name = "conference falls in a conference",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | KXE_CALL_STATE,
       .echo = 0,
       .owner = true,
       .handshake = true,
       .events = {"Mode(8)", "Mode(9)"},
       .calls = {kEchoOff},
       .final_state = csLoggedIn,
       .final_echo = 1,
       .final_owner = false,
       .final_handshake = false},
      {.name = "conference falls while ending",
       .state = csEnding,
       .remembered = kIdle | kConf,
       .wparam = kIdle | KXE_CALL_STATE,
       .events = {"Mode(9)"},
       .calls = {kEchoOff},
       .final_state = csLoggedIn},
      {.name = "conference falls while calling",
       .state = csCalling,
       .remembered = kIdle | kConf,
       .wparam = kIdle | KXE_CALL_STATE,
       .handshake = true,
       .events = {"CallBreak(0)"},
       .calls = {kEchoOff},
       .final_state = csLoggedIn,
       .final_handshake = false},
      {.name = "conference falls when logged in",
       .state = csLoggedIn,
       .remembered = kIdle | kConf,
       .wparam = kIdle,
       .echo = 2,
       .calls = {kEchoOff},
       .final_echo = 1},

      // Media messages.
      {.name = "media connected while calling",
       .state = csCalling,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .handshake = true,
       .events = {"Mode(7)"},
       .final_state = csInConference},
      {.name = "media connected when logged in: hung up",
       .state = csLoggedIn,
       .remembered = kIdle,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .calls = {kHangup}},
      {.name = "media connected when offline: invalid",
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .events = {"Mode(0)"},
       .final_state = csInConference},
      {.name = "media connected when connected: invalid",
       .state = csConnected,
       .remembered = kOn,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .events = {"Mode(0)"},
       .final_state = csInConference},
      {.name = "media connected while ending: invalid",
       .state = csEnding,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .events = {"Mode(0)"},
       .final_state = csInConference},
      {.name = "media connected in a conference: nothing",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED},
      {.name = "send stream ended in a conference",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_STREAM_ENDED,
       .events = {"Mode(8)"},
       .calls = {kHangup},
       .final_state = csEnding},
      {.name = "send stream ended while calling: nothing",
       .state = csCalling,
       .remembered = kIdle,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_STREAM_ENDED},
      {.name = "a receiver's stream ended",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_STREAM_ENDED,
       .lparam = 1,
       .text = "bob>",
       .events = {"StreamClosed(bob>)"}},
      {.name = "media failed while calling",
       .state = csCalling,
       .remembered = kIdle,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_FAILED,
       .events = {"CallBreak(1)"},
       .calls = {kHangup},
       .final_state = csLoggedIn},
      {.name = "media failed in a conference: hung up only",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_FAILED,
       .calls = {kHangup}},
      {.name = "slots cleared",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_CLEAR_SLOTS,
       .events = {"ClearPendingSlots"}},
      {.name = "another media kind",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = 4},

      // Invitations and join requests.
      {.name = "a call rings",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kInv | KXE_CALL_STATE,
       .handlers = kIncomming,
       .events = {"Incomming(1,0)"}},
      {.name = "a group invitation rings",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kInv | KXE_GROUP_INVITE,
       .handlers = kIncomming,
       .events = {"Incomming(1,1)"}},
      {.name = "an invitation in a conference is rejected",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kInv | KXE_GROUP_INVITE,
       .handlers = kIncomming,
       .calls = {kReject},
       .final_remembered = kIdle | kConf},
      {.name = "an invitation without a handler is rejected",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kInv | KXE_CALL_STATE,
       .calls = {kReject},
       .final_remembered = kIdle},
      {.name = "an invitation ends",
       .state = csLoggedIn,
       .remembered = kIdle | kInv,
       .wparam = kIdle | KXE_CALL_STATE,
       .handlers = kIncomming,
       .events = {"Incomming(0,0)"}},
      {.name = "a join request in my conference",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kJoin,
       .handlers = kIncomming,
       .events = {"Incomming(1,2)"}},
      {.name = "a join request outside a conference is rejected",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kJoin,
       .handlers = kIncomming,
       .calls = {kReject},
       .final_remembered = kIdle},
      {.name = "a join request ends",
       .state = csInConference,
       .remembered = kIdle | kConf | kJoin,
       .wparam = kIdle | kConf,
       .handlers = kIncomming,
       .events = {"Incomming(0,2)"}},

      // Chat texts.
      {.name = "chat in a conference",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kChat,
       .lparam = 7,
       .handlers = kMessage,
       .events = {"Message(0,hi \xE2\x82\xAC,bob)"},
       .calls = {GetChat(7)}},
      {.name = "a system message",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kChat,
       .lparam = 8,
       .handlers = kMessage,
       .events = {"Message(1,Welcome,system)"},
       .calls = {GetChat(8)}},
      {.name = "chat outside a conference is taken and dropped",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kChat,
       .lparam = 7,
       .handlers = kMessage,
       .calls = {GetChat(7)}},
      {.name = "chat without a handler is left with the engine",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kChat,
       .lparam = 7},
      {.name = "chat the engine no longer keeps",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kChat,
       .lparam = 99,
       .handlers = kMessage,
       .calls = {GetChat(99)}},
      {.name = "a chat post with a pending command bit",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kChat | kCmd,
       .lparam = 7,
       .handlers = kMessage | kCommand,
       .events = {"Message(0,hi \xE2\x82\xAC,bob)"},
       .calls = {GetChat(7), GetCommand(0)}},

      // Remote commands.
      {.name = "EchoOn",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 11,
       .handlers = kCommand,
       .calls = {GetCommand(11), "KXSetEchoMode(h, 3)",
                 "KXSendCommand(h, \"EchoOnCommit\", \"bob\")"}},
      {.name = "EchoOFF",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 12,
       .handlers = kCommand,
       .calls = {GetCommand(12), kEchoOff, "KXSendCommand(h, \"EchoOffCommit\", \"bob\")"}},
      {.name = "EchoOnCommit",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 13,
       .handlers = kCommand,
       .echo = 2,
       .events = {"Warning(12)"},
       .calls = {GetCommand(13)},
       .final_echo = 0},
      {.name = "EchoOffCommit",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 14,
       .handlers = kCommand,
       .echo = 2,
       .events = {"Warning(12)"},
       .calls = {GetCommand(14)},
       .final_echo = 1},
      {.name = "an echo command in other letters is a command",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 15,
       .handlers = kCommand,
       .events = {"Command(echoon,bob)"},
       .calls = {GetCommand(15)}},
      {.name = "another command",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | kCmd,
       .lparam = 16,
       .handlers = kCommand,
       .events = {"Command(wave,bob)"},
       .calls = {GetCommand(16)}},
      {.name = "a command outside a conference is taken and dropped",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | kCmd,
       .lparam = 16,
       .handlers = kCommand,
       .calls = {GetCommand(16)}},

      // Event numbers.
      {.name = "a login that timed out",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kOn | KXE_NOANSWER,
       .logging_in = true,
       .events = {"Warning(1)"},
       .final_logging_in = false},
      {.name = "a \"not logged in\" answer crossing a login",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kOn | KXE_LOGIN_STATE,
       .logging_in = true},
      {.name = "a ping answer",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kOn | KXE_PING_ANSWER,
       .logging_in = true,
       .events = {"Warning(1)"}},
      {.name = "an unknown number",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | 0x1082,
       .events = {"Warning(1)"}},
      {.name = "a list of the book",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | KXE_LIST_READY(KXL_BOOK),
       .lparam = 3,
       .events = {"ListReady(1,2)"},
       .calls = {GetList(KXL_BOOK)}},
      {.name = "the service's own list",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | KXE_LIST_READY(2),
       .events = {"ListReady(2,0)"},
       .calls = {GetList(2)}},
      {.name = "a status list",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | KXE_LIST_READY(KXL_USERSTATUS),
       .events = {"ListReady(10,1)"},
       .calls = {GetList(KXL_USERSTATUS)}},
      {.name = "a list before the login has no rows",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kOn | KXE_LIST_READY(KXL_BOOK),
       .events = {"ListReady(1,0)"},
       .calls = {GetList(KXL_BOOK)}},
      {.name = "a user's details",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | KXE_LIST_READY(KXL_USERINFO),
       .events = {"UserDetail(carol)"},
       .calls = {GetList(KXL_USERINFO)}},
      {.name = "no details before the login",
       .state = csConnected,
       .remembered = kOn,
       .wparam = kOn | KXE_LIST_READY(KXL_USERINFO),
       .calls = {GetList(KXL_USERINFO)}},
      {.name = "a participant came",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | KXE_PARTICIPANT_JOINED,
       .lparam = 5,
       .events = {"ReceiverAdded(5)"}},
      {.name = "a participant changed",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | KXE_PARTICIPANT_CHANGED,
       .lparam = 5,
       .events = {"ReceiverChanged(5)"}},
      {.name = "a participant left",
       .state = csInConference,
       .remembered = kIdle | kConf,
       .wparam = kIdle | kConf | KXE_PARTICIPANT_LEFT,
       .lparam = 5,
       .events = {"ReceiverRemoved(5)"}},
      {.name = "a break code outside a call",
       .state = csLoggedIn,
       .remembered = kIdle,
       .wparam = kIdle | KXE_BREAK_REJECTED},

      // While closing.
      {.name = "closing: a word that drops every bit",
       .state = csInConference,
       .remembered = kIdle | kConf | kInv,
       .wparam = 0,
       .handlers = kIncomming,
       .closing = true,
       .final_remembered = kIdle | kConf | kInv},
      {.name = "closing: media connected",
       .state = csCalling,
       .remembered = kIdle | kConf,
       .msg = WM_KX_MEDIA,
       .wparam = KXM_MEDIA_CONNECTED,
       .closing = true},
  };

  // The warnings of event numbers, and whether each ends a login on its way.
  struct Numbered {
    // Put into the low part of the word next to kOn, so no status bit changes and the number alone
    // causes the result.
    uint32_t code;
    int warning;
    // False means the login goes on: KXE_CONNECT_REFUSED and KXE_NO_SERVER warn but leave the
    // logging-in flag set.
    bool ends_login;
  };
  // Several numbers share one warning: KXE_TIMEOUT, KXE_NOANSWER, KXE_BAD_REPLY and KXE_BAD_RESULT
  // all give wnGeneric and end the login, while KXE_UNKNOWN_METHOD gives the same warning without
  // ending it. The warning therefore does not tell whether the login is over.
  const Numbered warnings[] = {
      {KXE_TRANSPORT_ERROR, wnFatalError, true},
      {KXE_TIMEOUT, wnGeneric, true},
      {KXE_NOANSWER, wnGeneric, true},
      {KXE_BAD_REPLY, wnGeneric, true},
      {KXE_BAD_RESULT, wnGeneric, true},
      {KXE_CONNECT_REFUSED, wnVersionUnsupported, false},
      {KXE_NO_SERVER, wnServerUnreachable, false},
      {KXE_LOGIN_INVALID, wnLoginFailed, true},
      {KXE_REGISTRATION_FAILED, wnRegistrationFailed, true},
      {KXE_LOGIN_REFUSED, wnLoginRejected, true},
      {KXE_LOGGED_ELSEWHERE, wnDuplicateLogin, false},
      {KXE_SERVER_BUSY, wnServerBusy, true},
      {KXE_SERVER_PROPERTIES, wnPropertiesReceived, false},
      {KXE_UNKNOWN_METHOD, wnGeneric, false},
  };
  for (const Numbered& n : warnings) {
    // Starts with a login on its way, since otherwise a number that ends it could not be told from
    // one that does not. The state stays csConnected in both cases.
    Case c{.name = "a warning number",
           .state = csConnected,
           .remembered = kOn,
           .wparam = kOn | n.code,
           .logging_in = true,
           .events = {"Warning(" + std::to_string(n.warning) + ")"},
           .final_logging_in = !n.ends_login};
    cases.push_back(c);
  }
  // Numbers that pass silently.
  for (uint32_t code :
       {0u, uint32_t{KXE_CALL_STATE}, uint32_t{KXE_GROUP_INVITE}, uint32_t{KXE_JOINED_AS_OWNER},
        uint32_t{KXE_CHAT}, uint32_t{KXE_COMMAND}, uint32_t{KXE_DIRECT_CALL}}) {
    // With no events, calls or final values named, the row demands that the number leaves no trace
    // at all. The words carry kIdle and no further status bit of their own, so nothing rises or
    // falls.
    cases.push_back({.name = "a silent number",
                     .state = csLoggedIn,
                     .remembered = kIdle,
                     .wparam = kIdle | code});
  }
  // Address-book results answer the request id.
  const std::pair<uint32_t, int> books[] = {{KXE_BOOK_DONE, 0},      {KXE_BOOK_NOT_VALID, 2},
                                            {KXE_BOOK_DUPLICATE, 3}, {KXE_BOOK_NOT_FOUND, 1},
                                            {KXE_BOOK_DB_ERROR, 4},  {KXE_BOOK_FAILED, 4}};
  // The second value is the kind reported to the caller. KXE_BOOK_DB_ERROR and KXE_BOOK_FAILED
  // both give 4, so the caller cannot tell them apart.
  for (const auto& [code, kind] : books) {
    // The 42 must come back unchanged next to the kind: KXE_BOOK_DUPLICATE gives "Book(3,42)".
    // That is how a caller matches an answer to its request.
    cases.push_back({.name = "an address-book result",
                     .state = csLoggedIn,
                     .remembered = kIdle,
                     .wparam = kIdle | code,
                     .lparam = 42,
                     .events = {"Book(" + std::to_string(kind) + ",42)"}});
  }
  // Every break code ends a call being set up, with its reason.
  const std::pair<uint32_t, int> breaks[] = {
      {KXE_BREAK_NO_RESOURCES, cbNoResources},
      {KXE_BREAK_NO_RESOURCES_JOIN, cbNoResources},
      {KXE_BREAK_ACCESS_DENIED, cbAccessDenied},
      {KXE_BREAK_NO_CREDITS, cbNoCredits},
      {KXE_BREAK_BUSY, cbBusy},
      {KXE_BREAK_NOT_FOUND, cbUserNotFound},
      {KXE_BREAK_UNAVAILABLE, cbNotAvailable},
      {KXE_BREAK_REJECTED, cbLineBusy},
      {KXE_BREAK_FULL, cbConferenceFull},
      {KXE_BREAK_SERVER_BUSY, cbServerBusy},
      {KXE_BREAK_ENDED, cbConferenceEnded},
      {KXE_BREAK_HANGUP, cbConferenceClosed},
      {KXE_BREAK_NOT_STARTED, cbConferenceNotActive},
      {KXE_BREAK_NAME_EXISTS, cbConferenceExists},
      {KXE_BREAK_BAD_PASSWORD, cbBadConferencePassword},
      {KXE_BREAK_SERVER_BUSY_CREATE, cbServerFull},
  };
  // The word keeps the remembered bits, so only the number ends the call. The reason is the one
  // event, with no Mode beside it, and there is no hangup call to the engine. KXE_BREAK_BUSY, for
  // example, gives "CallBreak(6)" and csLoggedIn.
  for (const auto& [code, reason] : breaks) {
    cases.push_back({.name = "a break code while calling",
                     .state = csCalling,
                     .remembered = kIdle,
                     .wparam = kIdle | code,
                     .events = {"CallBreak(" + std::to_string(reason) + ")"},
                     .final_state = csLoggedIn});
  }
  return cases;
}

// Adds to CoreFixture a way to put a core straight into any state, plus the listener that core
// reports to. A test calls Arrange first, then sends messages or calls methods, then compares
// events_ and the fake's calls. Arrange may be called repeatedly in one test; each call replaces
// the core.
class CoreState : public CoreFixture {
 protected:
  // The listener goes after the core that knows it.
  ~CoreState() override { core_.reset(); }

  // What the fake answers in every case.
  void PrepareEngine(int account) {
    // Read when the logged-in bit rises, so a test may change it between two words to make a later
    // login fit.
    engine_.account_word = account;
    engine_.my_user = "alice";
    engine_.my_display = "Alice";
    engine_.auto_login = 0;
    engine_.other_user = "bob";
    // Keyed by message id, each entry holding sender, text and a mark that comes back as the first
    // value of the "Message" event: 1 for the system's own text. Id 99 is left out on purpose for
    // the row about a message that is gone. The first text holds a non-ASCII character to show
    // that UTF-8 arrives intact.
    engine_.chat_texts = {{7, {"bob", "hi \xE2\x82\xAC", 0}}, {8, {"system", "Welcome", 1}}};
    // The letter case matters: "EchoOn" and "EchoOFF" are acted on by the core, while "echoon" is
    // passed to the handler like "wave".
    engine_.command_texts = {{11, {"bob", "EchoOn", 0}},       {12, {"bob", "EchoOFF", 0}},
                             {13, {"bob", "EchoOnCommit", 0}}, {14, {"bob", "EchoOffCommit", 0}},
                             {15, {"bob", "echoon", 0}},       {16, {"bob", "wave", 0}}};
    // Row counts show up in the events: two rows give "ListReady(1,2)" for the book. Kind 2 has no
    // entry, so its row expects "ListReady(2,0)". The whole map is replaced here, so a test that
    // adds a list must do so after Arrange.
    engine_.user_lists = {{KXL_BOOK, {{.user_name = "bob"}, {.user_name = "carol"}}},
                          {KXL_USERINFO, {{.user_name = "carol"}}},
                          {KXL_USERSTATUS, {{.user_name = "dave", .status = 3}}}};
  }

  // A fresh core in the case's state, started on the fake.
  void Arrange(const Case& c) {
    // The old core goes first because it still points to the old listener, which is replaced
    // further down. Clearing the events after it also drops anything recorded while it was torn
    // down.
    core_.reset();
    events_.clear();
    // Comes before the core is built and started, so that the answers are in place for whatever it
    // asks.
    PrepareEngine(c.account);
    core_ = std::make_unique<TKXCore>(engine_);
    core_->SetApplicationInfo(&info_);
    RecordEvents(*core_);
    // Writes to the same events_ as RecordEvents, so one vector holds both sources in the order
    // they happened and a row can check them together.
    listener_ = std::make_unique<RecordingListener>(events_);
    core_->RegisterClient(listener_.get());
    // Unassigned handlers are part of what is tested: without one an invitation is rejected, and a
    // chat text is not even fetched from the engine.
    if (c.handlers & kIncomming) AssignIncomming();
    if (c.handlers & kMessage) AssignMessage();
    if (c.handlers & kCommand) AssignCommand();
    StartCore();
    // Drops what the start itself reported; without this, each expected list would have to begin
    // with it.
    events_.clear();
    // Sets the state directly. Going through SetCallState would report a transition into events_,
    // and the refused edge would throw.
    Access::SetState(*core_, c.state);
    // Must match the state just set, because the next word is compared with it. For csConnected
    // with kOn, the word kIdle makes only the logged-in bit rise.
    Access::SetRemembered(*core_, c.remembered);
    Access::SetLoggingIn(*core_, c.logging_in);
    Access::SetEchoState(*core_, c.echo);
    Access::SetIsOwner(*core_, c.owner);
    Access::SetHandShakeSuccess(*core_, c.handshake);
    core_->SetClosing(c.closing);
  }

  // Owned here, while the core gets only a raw pointer. Members of this class are destroyed before
  // those of the base, so without the reset in the destructor the listener would be gone while the
  // core still held its address.
  std::unique_ptr<RecordingListener> listener_;
};

// Runs each row on its own core. The checks are EXPECT, so a wrong row is reported and the rest
// still run; only a failed Arrange stops the test.
TEST_F(CoreState, EveryWordAndMediaMessage) {
  for (const Case& c : Cases()) {
    // A 32-bit word prints as "0x" and eight digits, ten characters and the terminator. snprintf
    // cuts a longer value to the buffer instead of writing past it.
    char word[16];
    std::snprintf(word, sizeof word, "0x%08llX", static_cast<unsigned long long>(c.wparam));
    // The word is added because rows made in the loops share a name: all sixteen break codes are
    // called "a break code while calling", and only the number tells which one failed.
    SCOPED_TRACE(std::string(c.name) + " (" + word + ")");
    ASSERT_NO_FATAL_FAILURE(Arrange(c));
    HostMessage message{c.msg, c.wparam, c.lparam, c.text};
    // Straight to the handler, so that an exception would show here.
    if (c.msg == WM_KX_EVENT) {
      // An exception is reported as a failure of this row, and the checks below still show how far
      // the core got.
      EXPECT_NO_THROW(core_->WmKxEvent(message));
    } else {
      EXPECT_NO_THROW(core_->WmKxMedia(message));
    }
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(engine_.Calls(), c.calls);
    // An unset final value means "as at the start", so each row also checks that its message did
    // not change the state by accident.
    EXPECT_EQ(core_->State(), c.final_state.value_or(c.state));
    // The default expectation. An event word replaces the remembered one, without its event
    // number: kOn | KXE_LOGIN_STATE leaves kOn. A media message carries no status bits and a
    // closing core ignores the word, so there the start value stays.
    const uint32_t remembered = c.msg == WM_KX_EVENT && !c.closing
                                    ? static_cast<uint32_t>(c.wparam) & kStatusBitsMask
                                    : c.remembered;
    EXPECT_EQ(Access::Remembered(*core_), c.final_remembered.value_or(remembered));
    EXPECT_EQ(core_->LoggingIn(), c.final_logging_in.value_or(c.logging_in));
    EXPECT_EQ(core_->EchoState(), c.final_echo.value_or(c.echo));
    EXPECT_EQ(core_->IsOwner(), c.final_owner.value_or(c.owner));
    EXPECT_EQ(core_->HandShakeSuccess(), c.final_handshake.value_or(c.handshake));
  }
}

// Every trigger of a state change, from every state: none reaches the change the machine
// refuses (csCalling -> csLoggedIn through SetCallState), which would throw.
TEST_F(CoreState, NoTriggerReachesTheRefusedEdge) {
  // Each state with the word that goes with it. csEnding still has kConf, because the conference
  // bit falls only after the hangup, and that fall is what leads back to csLoggedIn.
  const std::pair<TKXCallState, uint32_t> states[] = {{csOffline, 0},
                                                      {csConnected, kOn},
                                                      {csLoggedIn, kIdle},
                                                      {csCalling, kIdle},
                                                      {csInConference, kIdle | kConf},
                                                      {csEnding, kIdle | kConf}};
  // A named way to push the core, either a message or a call from the user's side.
  struct Trigger {
    const char* name;
    // Gets the remembered word so that a trigger can alter only the bits it is about. From
    // csCalling, "logged in falls" sends kOn; a fixed word would drop or raise other bits too.
    std::function<void(TKXCore&, uint32_t remembered)> run;
  };
  const auto word = [](TKXCore& core, uint32_t w) { core.WmKxEvent({WM_KX_EVENT, w, 0, {}}); };
  // Always sends lparam 0, so KXM_STREAM_ENDED here means the send stream.
  const auto media = [](TKXCore& core, uintptr_t kind) {
    core.WmKxMedia({WM_KX_MEDIA, kind, 0, {}});
  };
  // From some states a trigger changes no bit, for example "online rises" when kOn is already set.
  // It then acts as a repeated word, which must be harmless too.
  const Trigger triggers[] = {
      {"online rises", [&](TKXCore& c, uint32_t r) { word(c, r | kOn); }},
      {"logged in rises", [&](TKXCore& c, uint32_t r) { word(c, r | kIdle); }},
      {"conference rises",
       [&](TKXCore& c, uint32_t r) { word(c, r | kConf | KXE_JOINED_AS_OWNER); }},
      {"conference falls", [&](TKXCore& c, uint32_t r) { word(c, r & ~kConf); }},
      {"logged in falls", [&](TKXCore& c, uint32_t r) { word(c, r & ~kIn); }},
      {"online falls", [&](TKXCore& c, uint32_t r) { word(c, r & ~kOn); }},
      {"everything falls", [&](TKXCore& c, uint32_t) { word(c, 0); }},
      {"a break code", [&](TKXCore& c, uint32_t r) { word(c, r | KXE_BREAK_BUSY); }},
      {"media connected", [&](TKXCore& c, uint32_t) { media(c, KXM_MEDIA_CONNECTED); }},
      {"media failed", [&](TKXCore& c, uint32_t) { media(c, KXM_MEDIA_FAILED); }},
      {"send stream ended", [&](TKXCore& c, uint32_t) { media(c, KXM_STREAM_ENDED); }},
      {"call", [](TKXCore& c, uint32_t) { c.Call("bob", "", ctPrivate); }},
      {"accept", [](TKXCore& c, uint32_t) { c.AcceptCall(false); }},
      {"hang up", [](TKXCore& c, uint32_t) { c.Hangup(); }},
  };
  // Six states, fourteen triggers and two handshake values give 168 runs, each on a fresh core, so
  // no run depends on where an earlier one ended.
  for (const auto& [state, remembered] : states) {
    for (const Trigger& trigger : triggers) {
      for (const bool handshake : {false, true}) {
        SCOPED_TRACE(std::string(trigger.name) + " from state " + std::to_string(state) +
                     (handshake ? " after the handshake" : ""));
        ASSERT_NO_FATAL_FAILURE(Arrange({.state = state, .remembered = remembered}));
        // Must follow Arrange, which sets the flag to the row's default of false. The flag is
        // tried both ways because a call being set up can fail before or after the conference bit
        // has risen.
        Access::SetHandShakeSuccess(*core_, handshake);
        // Only the absence of an exception is checked here; which state results is the business of
        // the table above.
        EXPECT_NO_THROW(trigger.run(*core_, remembered));
      }
    }
  }
}

TEST_F(CoreState, TheRefusedEdgeThrowsAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csCalling, .remembered = kIdle}));
  try {
    // Called directly, since the messages and user actions are shown above not to reach this
    // change.
    core_->SetCallState(csLoggedIn);
    // Reached only if the call returns, so a change that quietly succeeds fails the test as well.
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    // Compared letter by letter, including the space before the exclamation marks; a reworded
    // message breaks this line.
    EXPECT_STREQ(e.what(), "Not valid call break !!!");
  }
  // The check has to come before any change in SetCallState: after the throw the call is still
  // being set up and nothing has been reported.
  EXPECT_EQ(core_->State(), csCalling);
  EXPECT_TRUE(events_.empty());
  // BreakCall makes that change, silently but for the reason.
  core_->BreakCall(cbBusy);
  EXPECT_EQ(core_->State(), csLoggedIn);
  // One event, and no Mode for the change of state: whoever follows the call learns of its end
  // from the reason alone. The outer parentheses keep the braced list as one macro argument.
  EXPECT_EQ(events_, (std::vector<std::string>{"CallBreak(6)"}));
  // Outside a call it does nothing.
  core_->BreakCall(cbBusy);
  // Still the one event from before, so a late second break does not report the same call twice.
  EXPECT_EQ(events_.size(), 1u);
}

// Each cell of the machine's table: the transition it reports.
TEST_F(CoreState, EveryChangeReportsItsTransition) {
  // Row is the old state, column the new one, in enum order from csOffline to csEnding. A positive
  // number is the reported transition, 0 an invalid one, -1 no change and so no event, -2 the
  // change that throws. For example, row 2, column 3 is csLoggedIn to csCalling and reports
  // Mode(5).
  const int expected[6][6] = {{-1, 1, 0, 0, 0, 0},  {2, -1, 3, 0, 0, 0}, {0, 4, -1, 5, 0, 0},
                              {0, 0, -2, -1, 7, 0}, {0, 0, 0, 0, -1, 8}, {0, 0, 9, 0, 0, -1}};
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      if (expected[from][to] == -2) continue;  // the refused edge, above
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      // The remembered word can stay 0 because SetCallState is called without any message.
      ASSERT_NO_FATAL_FAILURE(Arrange({.state = static_cast<TKXCallState>(from)}));
      core_->SetCallState(static_cast<TKXCallState>(to));
      // Holds for invalid transitions too: they are reported as Mode(0) but still carried out.
      // From csOffline to csInConference the event is Mode(0) and the state is csInConference.
      EXPECT_EQ(core_->State(), to);
      // The diagonal: setting the state the core is already in must not be reported.
      if (expected[from][to] == -1) {
        EXPECT_TRUE(events_.empty());
      } else {
        EXPECT_EQ(events_,
                  (std::vector<std::string>{"Mode(" + std::to_string(expected[from][to]) + ")"}));
      }
    }
  }
}

// The account word that refuses an account stays set in the posts that follow (the list the
// login asked for): the refusal is not repeated until a word drops the bit.
TEST_F(CoreState, ARefusedAccountIsLoggedOutOnce) {
  // 0x3F2 is an account word the core refuses, so the login below ends in a logout.
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csConnected, .remembered = kOn, .account = 0x3F2}));
  core_->WmKxEvent({WM_KX_EVENT, kIdle | KXE_LOGIN_STATE, 0, {}});
  // Still carries kIn, because the engine has not answered the logout yet. The remembered word was
  // left without that bit, so comparing words would make this look like a second login; the core
  // must know by other means that it has already refused.
  core_->WmKxEvent({WM_KX_EVENT, kIdle | KXE_LIST_READY(KXL_BOOK), 0, {}});
  EXPECT_EQ(engine_.CallsOf("KXLogoutServer").size(), 1u);
  // The book in the fake has two rows, but the list is reported with none because the core is not
  // logged in.
  EXPECT_EQ(events_, (std::vector<std::string>{"Warning(11)", "ListReady(1,0)"}));
  // The names were fetched to check the account and must not remain after the refusal, or the core
  // would show a user who is not logged in.
  EXPECT_TRUE(core_->MyUserName().empty());
  EXPECT_TRUE(core_->MyDisplayName().isEmpty());
  EXPECT_EQ(core_->State(), csConnected);
  // The logout's answer drops the bit; a later login is checked again and may fit.
  core_->WmKxEvent({WM_KX_EVENT, kOn | KXE_LOGIN_STATE, 0, {}});
  // Changed before the next rise, since the account word is asked for again at each login.
  engine_.account_word = kCommunicator;
  core_->WmKxEvent({WM_KX_EVENT, kIdle | KXE_LOGIN_STATE, 0, {}});
  // Still the single logout from the first login, so the second one was accepted and not refused
  // again.
  EXPECT_EQ(engine_.CallsOf("KXLogoutServer").size(), 1u);
  EXPECT_EQ(core_->State(), csLoggedIn);
  EXPECT_EQ(core_->MyUserName(), "alice");
}

// The third way to an invalid transition: a call accepted after the state left csLoggedIn (the
// prompt was left open while the link dropped).
TEST_F(CoreState, ACallAcceptedAfterTheLinkDroppedIsInvalid) {
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csConnected, .remembered = kOn}));
  // The fake lets the accept succeed, so the core moves to csCalling even from csConnected, and
  // the odd start shows only as Mode(0).
  core_->AcceptCall(false);
  EXPECT_EQ(events_, (std::vector<std::string>{"Mode(0)"}));
  EXPECT_EQ(core_->State(), csCalling);
  // Refused by the engine: nothing changes.
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csLoggedIn, .remembered = kIdle}));
  // Makes the engine refuse the accept. It must follow Arrange, so that the start is not affected
  // and the fresh core sees the refusal.
  engine_.SetResult("KXAcceptProtocolConnect", KXE_BUSY);
  core_->AcceptCall(true);
  EXPECT_TRUE(events_.empty());
  // AcceptCall(true) must change the conference type only after the engine has agreed; here it
  // keeps the value of a fresh core.
  EXPECT_EQ(core_->ConferenceType(), ctPrivate);
}

// A group invitation rises as an invitation and falls as a call.
TEST_F(CoreState, AGroupInvitationEndsAsACall) {
  ASSERT_NO_FATAL_FAILURE(
      Arrange({.state = csLoggedIn, .remembered = kIdle, .handlers = kIncomming}));
  core_->WmKxEvent({WM_KX_EVENT, kIdle | kInv | KXE_GROUP_INVITE, 0, {}});
  // The same word again. The bit is remembered from the first one, so there is no second ring.
  core_->WmKxEvent({WM_KX_EVENT, kIdle | kInv | KXE_GROUP_INVITE, 0, {}});
  core_->WmKxEvent({WM_KX_EVENT, kIdle | KXE_CALL_STATE, 0, {}});
  // The second value differs between the two events, 1 on the rise and 0 on the fall, so a
  // receiver must not use it to match an end to its beginning.
  EXPECT_EQ(events_, (std::vector<std::string>{"Incomming(1,1)", "Incomming(0,0)"}));
}

// A refused invitation is not remembered: the next word reporting it is refused again.
TEST_F(CoreState, ARefusedInvitationIsRefusedAgain) {
  ASSERT_NO_FATAL_FAILURE(
      Arrange({.state = csInConference, .remembered = kIdle | kConf, .handlers = kIncomming}));
  // Both words are identical. Because the refused bit is left out of the remembered word, the
  // second counts as a rise again and is rejected again.
  for (int i = 0; i < 2; ++i) {
    core_->WmKxEvent({WM_KX_EVENT, kIdle | kConf | kInv | KXE_CALL_STATE, 0, {}});
  }
  EXPECT_EQ(engine_.CallsOf("KXRejectProtocolConnect").size(), 2u);
  // Its end is no news either.
  core_->WmKxEvent({WM_KX_EVENT, kIdle | kConf | KXE_CALL_STATE, 0, {}});
  // The receiver was not told of the invitation, so it must not be told of its end. The bit was
  // not remembered, and this word therefore shows no fall.
  EXPECT_TRUE(events_.empty());
}

// A whole call as the engine posts it: the conference rises with the joined-as-owner code,
// the media connect, the bit falls.
TEST_F(CoreState, ACallFromRiseToEnd) {
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csLoggedIn, .remembered = kIdle}));
  // Only starts the call: the state is csCalling at once, while the conference bit and the media
  // follow as separate messages.
  core_->Call("room", "pw", ctHotCreate);
  EXPECT_EQ(core_->State(), csCalling);
  // Sets the handshake and owner flags and fetches the peer's name, but leaves the state at
  // csCalling. The state moves on only when the media connect.
  core_->WmKxEvent({WM_KX_EVENT, kIdle | kConf | KXS_PEERINFO | KXE_JOINED_AS_OWNER, 0, {}});
  EXPECT_TRUE(core_->HandShakeSuccess());
  EXPECT_TRUE(core_->IsOwner());
  // The name comes from the engine's answer, not from the "room" that was dialled.
  EXPECT_EQ(core_->ConferencePeer(), "bob");
  core_->WmKxMedia({WM_KX_MEDIA, KXM_MEDIA_CONNECTED, 0, {}});
  // The bit falls while still in the conference, without a hangup before it, so this one word
  // passes through csEnding and reports both Mode(8) and Mode(9).
  core_->WmKxEvent({WM_KX_EVENT, kIdle | KXE_CALL_STATE, 0, {}});
  EXPECT_EQ(events_, (std::vector<std::string>{"Mode(5)", "Mode(7)", "Mode(8)", "Mode(9)"}));
  // The flags belong to one call; if they stayed set, the next call would begin as if already
  // shaken hands and owned.
  EXPECT_FALSE(core_->HandShakeSuccess());
  EXPECT_FALSE(core_->IsOwner());
  EXPECT_EQ(core_->EchoState(), 1);
}

// The user-list copy: every field, a null text empty, a status that stays negative, at most
// 100 rows of a table that runs longer.
TEST_F(CoreState, TheUserListCopy) {
  ASSERT_NO_FATAL_FAILURE(Arrange({.state = csLoggedIn, .remembered = kIdle}));
  // The display name is split into two literals because a hex escape takes every hex digit that
  // follows, and "\xB6b" would be read as one number. The last byte, 0xFF, is not valid UTF-8 and
  // tests what becomes of broken text.
  std::vector<FakeEngine::ListUser> users = {{.user_name = "bob",
                                              .display_name = "B\xC3\xB6"
                                                              "b \xFF",
                                              .call_id = "bob-callid",
                                              .status = -1,
                                              .time = "0001000200030004000500060007000A"},
                                             {.user_name = "carol"}};
  // With the two rows above this makes 152, well past the limit of 100, so the copy has to cut the
  // table off.
  for (int i = 0; i < 150; ++i) users.push_back({.user_name = "u" + std::to_string(i)});
  // Set after Arrange, which replaces the fake's lists.
  engine_.user_lists[KXL_SEARCH] = users;
  core_->LoadUserList(KXL_SEARCH);
  // Held to the end of the test, because rows below is a reference into the core's own list and
  // not a copy.
  std::lock_guard lock(core_->UserListLock());
  const std::vector<UserListRow>& rows = core_->UserList();
  // An ASSERT, since the lines below index into the rows and must not run on a short list.
  ASSERT_EQ(rows.size(), kMaxUserListRows);
  EXPECT_EQ(rows[0].id, "bob");
  // The invalid byte becomes the replacement character, three bytes in UTF-8, and the text before
  // it is kept.
  EXPECT_EQ(rows[0].display_name, QString::fromUtf8("B\xC3\xB6"
                                                    "b \xEF\xBF\xBD"));
  // The engine's call id ends up in the field named third.
  EXPECT_EQ(rows[0].third, "bob-callid");
  // The status is signed; read as unsigned, -1 would turn into a large positive number.
  EXPECT_EQ(rows[0].status, -1);
  EXPECT_EQ(rows[0].time, "0001000200030004000500060007000A");
  EXPECT_EQ(rows[1].id, "carol");
  EXPECT_TRUE(rows[1].display_name.isEmpty());
  EXPECT_EQ(rows[1].third, "");
  EXPECT_EQ(rows[1].time, "");
}

}  // namespace
}  // namespace brisvane::testing
