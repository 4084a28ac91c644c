#pragma once

// What both packet threads need to know of the request, and the raised priority they run at.

#include <cstdint>

namespace morvelta {

struct PacketPlan {
  uint32_t duration_ms = 0;
  uint32_t packet_bytes = 0;  // payload bytes; every frame is 8 more
  uint32_t interval_ms = 0;   // 0: unpaced
};

// Asks for a priority above normal for the calling thread. Best effort: without the right to
// raise it the thread runs at normal priority.
void RaisePacketThreadPriority();

}  // namespace morvelta
