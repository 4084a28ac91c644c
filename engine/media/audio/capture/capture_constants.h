#pragma once

// The numbers of the audio send side, written once.

#include <cstddef>
#include <cstdint>

namespace morvelta::capture {

// The recorder keeps as many blocks as hold this much PCM.
inline constexpr int32_t kRecorderBufferMs = 4000;
// Allocated with the device, as the players have it; capture does not use it.
inline constexpr size_t kScratchBytes = 100000;
// What the sender hands GetFrame.
inline constexpr size_t kSendBufferBytes = 4096;

// Gain: below kMuteGain mutes, from kUnityGain on samples stay as they are.
inline constexpr uint32_t kDefaultGain = 65535;
inline constexpr uint32_t kMaxGain = 65535;
inline constexpr uint32_t kMuteGain = 15;
inline constexpr uint32_t kUnityGain = 65520;
// The unity-gain level looks at every kLevelStride-th sample.
inline constexpr size_t kLevelStride = 8;
inline constexpr uint32_t kMaxLevel = 32767;

inline constexpr size_t kMaxDeviceNameChars = 259;

// The pushed source's ring.
inline constexpr int32_t kPushedEntries = 32;
inline constexpr int32_t kPushedEntryBytes = 32768;
// The wave format record "SetFormat" reads: tag, channels, rate, bytes per second, block
// align, bits, extra size.
inline constexpr size_t kWaveFormatRecordBytes = 18;

}  // namespace morvelta::capture
