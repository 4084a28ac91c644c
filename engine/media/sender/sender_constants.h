#pragma once

// The values of the sender: its send queue, its waits, the rate control's limits and the
// settings it keeps.

#include <cstddef>
#include <cstdint>

namespace morvelta::sender {

inline constexpr size_t kSendSlots = 48;
inline constexpr size_t kSlotDataBytes = 65536;
inline constexpr size_t kWaitListEntries = 30;

// Priority classes: a lower class goes first.
inline constexpr uint32_t kClassControl = 1;
inline constexpr uint32_t kClassAudio = 2;
inline constexpr uint32_t kClassVideo = 4;

inline constexpr uint32_t kRenumberStep = 10;

// The send thread's waits.
inline constexpr uint32_t kRateWindowMs = 4000;
inline constexpr uint32_t kIdleWaitMs = 1000;
inline constexpr uint32_t kListLockWaitMs = 5000;
inline constexpr uint32_t kHandoverWaitMs = 5000;
inline constexpr uint32_t kWriteBudgetMs = 50;

// An audio source's blocks are read into this buffer.
inline constexpr size_t kAudioBlockBufferBytes = 4096;
// Audio blocks dropped after each Start.
inline constexpr int32_t kAudioBlocksToSkip = 5;

// Settings of the node, in the Client key.
inline constexpr int32_t kMinBandwidthKbps = 32;
inline constexpr int32_t kMaxBandwidthKbps = 2048;
inline constexpr int32_t kDefaultBandwidthKbps = 512;
inline constexpr int32_t kMinVideoQualityKbps = 64;
inline constexpr int32_t kMinFpsRate = 1;
inline constexpr int32_t kMaxFpsRate = 64;
inline constexpr int32_t kDefaultFpsRate = 32;

// Frame-rate ceilings in frames per 100 s, frame-size factors and rate caps of the profiles.
inline constexpr int32_t kCeilingBeforeConnect = 2500;
inline constexpr int32_t kCeilingLowRate = 1000;
inline constexpr int32_t kCeilingNormal = 3000;
inline constexpr int32_t kSizeFactorLowRate = 40;
inline constexpr int32_t kSizeFactorNormal = 20;
inline constexpr int32_t kRateCapLowRateKbps = 100;
inline constexpr int32_t kFragmentBytesBeforeConnect = 60000;
inline constexpr int32_t kKeyIntervalNormalFrames = 1000;

// The rate control's floors.
inline constexpr int32_t kMinTargetRateKbps = 5;
inline constexpr int32_t kMaxStartTargetKbps = 256;
inline constexpr int32_t kMinRateValue = 10;

// A rate step is due after this many audio packets (or enough video frames).
inline constexpr int32_t kAudioPacketsPerStep = 30;

}  // namespace morvelta::sender
