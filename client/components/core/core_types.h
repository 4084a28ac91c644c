#pragma once

// The value types of the engine binding: call states and their transitions, conference and
// invitation kinds, warnings and call-break reasons (with the ordinals the forms and the
// automation interface rely on), account rights, and the records TKXCore fills.
//
// Ids, call ids, server and stream names are the engine's bytes (std::string, compared
// exactly); names meant for people are decoded from UTF-8 (QString).

#include <QString>
#include <cstdint>
#include <string>

namespace brisvane {

enum TKXCallState : uint8_t {
  csOffline = 0,    // not connected
  csConnected = 1,  // connected to the server, not logged in
  csLoggedIn = 2,
  csCalling = 3,  // a call being set up
  csInConference = 4,
  csEnding = 5,  // the conference is ending
};

// The argument of OnModeChange: which change of TKXCallState happened.
enum TKXTransition : uint8_t {
  trInvalid = 0,
  trConnected = 1,
  trDisconnected = 2,
  trLoggedIn = 3,
  trLoggedOut = 4,
  trCalling = 5,
  trCallAborted = 6,  // never raised
  trConferenceStarted = 7,
  trConferenceEnding = 8,
  trConferenceEnded = 9,
};

// The ordinal is the call kind handed to the engine.
enum TConferenceType : uint8_t {
  ctPrivate = 0,
  ctBroadcast,
  ctPublic,
  ctMulti,
  ctIntercom,
  ctFreeStart,
  ctVIPStart,
  ctHalfPrivateStart,
  ctFreeJoin,
  ctVIPJoin,
  ctHalfPrivateJoin,
  ctHotCreate,
  ctHotQuery,
};

enum TAutoLoginMode : uint8_t { amUnsupported = 0, amEnabled, amDisabled };

// Which account kind the program accepts; selects how the account word maps to rights.
enum TApplicationSubsystem : uint8_t { asCommunicator = 0, asAdvisor };

// Bits of TRights.
enum TAccountRights : uint8_t {
  arMultiConference = 0,
  arCreateFree,
  arCreateVIP,
  arCreatePrivate,
  arConnectFree,
  arConnectVIP,
  arConnectSP,
  arKick,
  arModifyAB,
  arSearchHistory,
  arSelectMulti,
  arCreateMulti,
};

// A set of TAccountRights, bit n for right n.
using TRights = uint16_t;
constexpr TRights RightBit(TAccountRights right) { return static_cast<TRights>(1u << right); }
constexpr bool HasRight(TRights rights, TAccountRights right) {
  return (rights & RightBit(right)) != 0;
}

enum TInviteType : uint8_t {
  itCall = 0,         // an incoming call
  itInvitation = 1,   // an invitation into a group conference
  itJoinRequest = 2,  // a user asks to join my conference
};

enum TWarningNotify : uint8_t {
  wnIncompatibleCore = 0,
  wnGeneric = 1,
  wnLoginFailed = 2,
  wnRegistrationFailed = 3,
  wnLoginRejected = 4,
  wnDuplicateLogin = 5,
  wnFatalError = 6,
  wnPropertiesReceived = 7,
  wnVersionUnsupported = 8,
  wnServerUnreachable = 9,
  wnServerBusy = 10,
  wnInvalidAccount = 11,
  wnEchoChanged = 12,
};

enum TCallBreakReason : uint8_t {
  cbCancelled = 0,
  cbConnectionLost = 1,
  cbNoCredits = 2,
  cbNoResources = 3,
  cbUserNotFound = 4,
  cbServerBusy = 5,
  cbBusy = 6,
  cbConferenceClosed = 7,
  cbLineBusy = 8,
  cbNotAvailable = 9,
  cbServerFull = 10,
  cbAccessDenied = 11,
  cbConferenceExists = 12,
  cbBadConferencePassword = 13,
  cbConferenceFull = 14,
  cbConferenceNotActive = 15,
  cbConferenceEnded = 16,
};

// What ReadUserInfo finds about a user.
struct TUserInfo {
  std::string user_name;
  QString display_name;
  std::string call_id;
  QString first_name;
  QString last_name;
  QString company;
  std::string phone;  // passed through as the engine gives it
};

// One user of the user-list copy.
struct UserListRow {
  std::string id;
  QString display_name;
  std::string third;   // the call id in most lists
  int32_t status = 0;  // presence, or the conference status in the participants list
  std::string time;    // eight groups of four hex digits, or ""
};

// A media format as the engine reports it, with the defaults that stand when it gives none.
struct TMediaFormat {
  int32_t width = 320;
  int32_t height = 240;
  int32_t audio_rate = 8000;
  int32_t audio_codec = 0;
  int32_t audio_block_bytes = 1920;
  int32_t video_codec = 0;  // FOURCC
};

}  // namespace brisvane
