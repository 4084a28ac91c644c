#pragma once

// The audio layer's results and fixed numbers. Results are numbered as the multimedia
// interface numbers its errors, so that callers written against it read the same.

#include <cstdint>

namespace kx {

enum AudioResult : int {
  kAudioOk = 0,
  kAudioError = 1,          // the device failed (an I/O error, a device that went away)
  kAudioBadDeviceId = 2,    // no device of that identifier, or no device at all
  kAudioAllocated = 4,      // the device refused to open
  kAudioInvalidHandle = 5,  // the handle is not open
  kAudioNoMemory = 7,
  kAudioInvalidParam = 11,
  kAudioBadFormat = 32,     // the device does not take the format
  kAudioStillPlaying = 33,  // the block is still queued
  kAudioUnprepared = 34,    // the block was not prepared
};

// The device identifier of the system's default device ("Default", index 0 of a list).
inline constexpr int kDefaultAudioDevice = -1;

// PCM the layer takes: 1 or 2 channels of 8 or 16 bits at 4000..192000 Hz.
inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint32_t kMinAudioRateHz = 4000;
inline constexpr uint32_t kMaxAudioRateHz = 192000;

// The name of entry 0 of every device list.
inline constexpr char kDefaultAudioDeviceName[] = "Default";

// The system volume in both 16-bit halves that plays samples unchanged.
inline constexpr uint32_t kFullOutputVolume = 0xFFFFFFFF;

}  // namespace kx
