#pragma once

// Values the session's protocol fixes: request timer types and their time-outs, the form of
// temporary endpoint names and the machine identity's inputs.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// ---- Request timers -----------------------------------------------------------------------

// A timer type names the request (or the periodic job) it watches. 0 marks a free slot;
// 1 is never armed.
enum RequestTimerType : int32_t {
  kTimerNone = 0,
  kTimerLogin = 2,             // "LoginUser" sent
  kTimerLogout = 3,            // "LogoutUser" sent
  kTimerLoginStatus = 4,       // "CheckUserLoginStatus" sent
  kTimerRegister = 5,          // "RegisterEndpoint" sent
  kTimerCreateConference = 6,  // "CreateConference" sent
  kTimerInvite = 7,            // one-to-one "Invite" sent
  kTimerJoin = 8,              // "Join" or "ConnectReceiver" sent
  kTimerPing = 9,              // "Ping" sent (service or conference)
  kTimerAccept = 10,           // "Accept" sent
  kTimerHangupOwn = 11,        // "Hangup" of the own call sent
  kTimerHangupInvited = 12,    // "Hangup" of the incoming call sent
  kTimerDirectProbe = 13,      // an incoming call's direct-connect probe
  kTimerUserAnswer = 14,       // the user's answer to an invitation or join request
  kTimerBookSearch = 15,       // "SearchAddressBook" sent
  kTimerBookAdd = 16,          // "AddToAddressBook" sent
  kTimerBookRemove = 17,       // "RemoveFromAddressBook" sent
  kTimerKeepAlive = 18,        // periodic: keep-alive
  kTimerConferencePing = 19,   // periodic: conference ping
  kTimerPresence = 20,         // periodic: presence refresh
  kTimerUserDetails = 21,      // periodic: one unknown user's details
};
inline constexpr int32_t kMaxRequestTimerType = kTimerUserDetails;

// The types the tick arms again whenever they are due.
inline constexpr RequestTimerType kPeriodicTimerTypes[] = {kTimerKeepAlive, kTimerConferencePing,
                                                           kTimerPresence, kTimerUserDetails};

inline constexpr std::size_t kRequestTimerSlots = 49;

inline constexpr uint32_t kRequestTimeoutMs = 25000;
inline constexpr uint32_t kPingTimeoutMs = 50000;
inline constexpr uint32_t kDirectProbeTimeoutMs = 7000;
inline constexpr uint32_t kKeepAliveOfflineMs = 30000;
inline constexpr uint32_t kKeepAliveOnlineMs = 60000;
inline constexpr uint32_t kConferencePingIntervalMs = 10000;
inline constexpr uint32_t kPresenceIntervalMs = 10000;
inline constexpr uint32_t kUserDetailsIntervalMs = 500;
// Each deadline moves by a random -50..+49 ms, so requests armed together spread out.
inline constexpr uint32_t kTimerJitterSpanMs = 100;
inline constexpr uint32_t kTimerJitterHalfMs = 50;
// How often the session thread looks at its timers.
inline constexpr uint32_t kSessionTickMs = 100;

// The time-out of a type; the keep-alive runs slower while the link is up. 0 for a type that
// is never armed.
constexpr uint32_t RequestTimeoutMs(int32_t type, bool online) {
  switch (type) {
    case kTimerPing:
      return kPingTimeoutMs;
    case kTimerDirectProbe:
      return kDirectProbeTimeoutMs;
    case kTimerKeepAlive:
      return online ? kKeepAliveOnlineMs : kKeepAliveOfflineMs;
    case kTimerConferencePing:
      return kConferencePingIntervalMs;
    case kTimerPresence:
      return kPresenceIntervalMs;
    case kTimerUserDetails:
      return kUserDetailsIntervalMs;
    default:
      return type >= kTimerLogin && type <= kTimerBookRemove ? kRequestTimeoutMs : 0;
  }
}

// ---- Endpoint names and identity --------------------------------------------------------

// A temporary endpoint name: this prefix, ":" and up to nine decimal digits.
inline constexpr char kTemporaryNamePrefix[] = "(**)";
inline constexpr std::size_t kTemporaryNamePrefixChars = 4;
inline constexpr uint32_t kTemporaryNameValues = 1000000000;  // nine digits

// The machine identity is keyed with this text so that the system's machine id, an identifier
// other applications share, never leaves the machine.
inline constexpr char kIdentityKeyText[] = "morvelta endpoint identity";
inline constexpr char kMachineIdPath[] = "/etc/machine-id";
inline constexpr char kMachineIdFileVariable[] = "MORVELTA_MACHINE_ID_FILE";
// The identity's input without a readable machine id.
inline constexpr char kIdentityFallbackText[] = "RegisterEndpoint";
// A machine id is 32 hex digits; anything much longer is not one.
inline constexpr std::size_t kMaxMachineIdBytes = 1024;

}  // namespace morvelta
