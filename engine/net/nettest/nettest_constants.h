#pragma once

// The network test's fixed request, the sizes of its texts, and the log's line states (the
// program's KXT_* values).

#include <cstddef>
#include <cstdint>

#include "morvelta/morvelta.h"

namespace morvelta {

// Every network test measures both directions at once with these packets.
inline constexpr int kNetworkTestPacketBytes = 1280;
inline constexpr int kNetworkTestIntervalMs = 1;

inline constexpr size_t kNetworkTestRecordBytes = 312;
inline constexpr size_t kNetworkTestTextBytes = KX_NETTEST_TEXT_BYTES;
// The result table the session reports to the service.
inline constexpr size_t kNetworkTestReportBytes = 2560;
// The stored record's date text.
inline constexpr size_t kMaxNetworkTestDateChars = 63;
// What an attempt line shows of the entry.
inline constexpr size_t kMaxAttemptHostChars = 63;
inline constexpr size_t kMaxAttemptProtocolChars = 9;
// The home broker's name is taken with at most this many characters.
inline constexpr size_t kMaxHomeBrokerChars = 16;

inline constexpr int kNetTestStateInfo = KXT_INFO;
inline constexpr int kNetTestStateProgress = KXT_PROGRESS;
inline constexpr int kNetTestStateFinished = KXT_FINISHED;
inline constexpr int kNetTestStateFailed = KXT_FAILED;

}  // namespace morvelta
