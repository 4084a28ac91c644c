#pragma once

// The numbers of the audio receive side, written once.

#include <cstddef>
#include <cstdint>

namespace morvelta::playback {

// The player keeps as many blocks as hold this much PCM in the device.
inline constexpr int32_t kPlayerBufferMs = 8000;
// Decoded PCM and comfort noise; what one packet decodes beyond it is dropped.
inline constexpr size_t kScratchBytes = 100000;
inline constexpr int32_t kPlayoutRingBytes = 10000;
// The arrival series holds the frames of this many seconds.
inline constexpr int32_t kArrivalWindowS = 30;

inline constexpr int32_t kStartMarginMs = 300;
inline constexpr int32_t kMarginPerJitter = 5;
// Target delay: frame duration x kTargetPer1000 / 1000 + margin (LMode non-zero), or
// frame duration x kSlowTargetPer1000 / 1000 + margin + kSlowTargetExtraMs (LMode 0).
inline constexpr int64_t kTargetPer1000 = 1287;
inline constexpr int64_t kSlowTargetPer1000 = 3000;
inline constexpr int64_t kSlowTargetExtraMs = 500;
inline constexpr int32_t kMaxTargetMs = 5333;

// Frames dropped after each open, by LMode.
inline constexpr int64_t kStartSkipFrames = 5;
inline constexpr int64_t kStartSkipFramesSlow = 1;

inline constexpr uint32_t kArrivalResetMs = 8000;
inline constexpr uint32_t kFillStopMs = 2000;
inline constexpr uint32_t kDropSpacingMs = 300;
inline constexpr uint32_t kDropAfterFillMs = 2000;

inline constexpr uint32_t kDefaultGain = 65535;

// The system volume's device index when no device was opened for it.
inline constexpr int kNoPlaybackIndex = 100;

// The formats ProbeFormats tries and the format list's start entry.
inline constexpr int kFormatListEntries = 128;

// Test playback.
inline constexpr int kTestBlocks = 10;
inline constexpr uint32_t kTestBlockBytes = 1920;
inline constexpr uint32_t kTestHeaderBytes = 44;
inline constexpr uint32_t kTestMinLength = 3840;
inline constexpr uint32_t kTestMaxLength = 524288;
inline constexpr uint32_t kTestWaitMs = 1000;
inline constexpr int kToneSamples = 20000;
inline constexpr uint32_t kToneRateHz = 8000;
inline constexpr char kTestSoundName[] = "test.wav";

}  // namespace morvelta::playback
