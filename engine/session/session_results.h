#pragma once

// Results of the session's handlers that are never posted to the program. Every handler ends
// in one status report; a code in 0x2xxx says "handled, nothing for the host", yet still
// proves the link alive. The codes the program sees (KXE_*) are in morvelta.h.

#include <cstdint>

namespace morvelta {

inline constexpr uint32_t kResultParticipantHandled = 0x2000;
inline constexpr uint32_t kResultRegistrationHandled = 0x2020;
// The login went out again after the endpoint key was dropped.
inline constexpr uint32_t kResultLoginRepeated = 0x2046;
inline constexpr uint32_t kResultConferenceNoNews = 0x2080;
// A participant answer without user or conference name.
inline constexpr uint32_t kResultParticipantUnnamed = 0x2101;
inline constexpr uint32_t kResultChatNotQueued = 0x2201;
// A keep-alive answered, or a time-out counted.
inline constexpr uint32_t kResultAlive = 0x2300;
inline constexpr uint32_t kResultClientNoNews = 0x2401;
inline constexpr uint32_t kResultConfigurationHandled = 0x2500;
inline constexpr uint32_t kResultPresenceHandled = 0x2600;
// An address-book removal answered with Result 0.
inline constexpr uint32_t kResultBookRemoved = 0x2606;

// Codes with bit 12 set are events for the program; 0 is posted as well (a participant answer
// with a Result the engine does not know reports the bare word).
constexpr bool IsHostEventCode(uint32_t code) { return (code & 0x1000) != 0 || code == 0; }

// The program's event number of a code.
constexpr uint32_t HostEventNumber(uint32_t code) { return code & 0xFFF; }

}  // namespace morvelta
