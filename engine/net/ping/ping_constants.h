#pragma once

// Limits of NetPing and the ping responder.

#include <cstddef>
#include <cstdint>

namespace morvelta {

inline constexpr size_t kMaxPingEndpoints = 20;
inline constexpr uint32_t kMinPingBudgetMs = 1000;
inline constexpr uint32_t kMaxPingBudgetMs = 60000;
// How long NetPing waits for probe threads after closing their sockets before it leaves
// them behind.
inline constexpr uint32_t kPingStragglerWaitMs = 10000;

}  // namespace morvelta
