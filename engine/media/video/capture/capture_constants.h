#pragma once

// The values of the capture layer: graph stages and build results, frame-rate ranges, the
// frame mapping's layout, the capture sizes and the format preference order.

#include <cstddef>
#include <cstdint>

#include "engine/media/video/format/video_format.h"

namespace morvelta::capture {

// Stages of a device's graph; Teardown falls back through them.
inline constexpr int kStageNone = 0;
inline constexpr int kStageGraph = 1;
inline constexpr int kStageGrabber = 2;
inline constexpr int kStageDevice = 3;
inline constexpr int kStageConnected = 4;
inline constexpr int kStageRunning = 10;

// BuildGraph's answers.
inline constexpr int kBuildRunning = 0;
inline constexpr int kBuildNoFormat = -1;
inline constexpr int kBuildNoSuchDevice = -2;
inline constexpr int kBuildFilterFailed = -3;
inline constexpr int kBuildRenderFailed = -4;

// Camera frame rates: what a stored value may be, what "CameraFPS" may set.
inline constexpr int32_t kDefaultFrameRate = 15;
inline constexpr int32_t kMinStoredFrameRate = 5;
inline constexpr int32_t kMaxStoredFrameRate = 40;
inline constexpr int32_t kMinFrameRate = 5;
inline constexpr int32_t kMaxFrameRate = 30;
// "CaptureFPS" before the device runs, in frames per 100 s.
inline constexpr int32_t kIdleCaptureRate = 250;

// Frame rate limit of the grabber, in frames per 100 s.
inline constexpr int32_t kMinRateLimit = 25;
inline constexpr int32_t kMaxRateLimit = 3000;
inline constexpr int32_t kDefaultRateLimit = 1000;
inline constexpr int kRateRingEntries = 10;

// The frame mapping: flags (bit 0: the half written next), a reserved byte, the source rate
// (LE32, frames per 100 s), the frames written since the last read (LE32), then two halves
// of one frame each.
inline constexpr size_t kMappingFlagsOffset = 0;
inline constexpr size_t kMappingReservedOffset = 1;
inline constexpr size_t kMappingRateOffset = 2;
inline constexpr size_t kMappingCounterOffset = 6;
inline constexpr size_t kMappingHeaderBytes = 10;
inline constexpr uint8_t kMappingSecondHalf = 0x01;
// How long ReadFrame waits for the mapping mutex.
inline constexpr uint32_t kReadWaitMs = 100;

inline constexpr int32_t kScaleCentred = 5;
inline constexpr int32_t kSizeGranule = 16;

// Sizes offered for every capability, in this order.
struct CaptureSize {
  int32_t width;
  int32_t height;
};
inline constexpr CaptureSize kCaptureSizes[] = {
    {160, 120}, {176, 144}, {240, 176}, {240, 180}, {320, 240}, {352, 240}, {352, 288}, {640, 240},
    {640, 288}, {640, 480}, {704, 576}, {720, 240}, {720, 288}, {720, 480}, {720, 576}};

// SelectFormat's order of preference.
inline constexpr VideoFormatId kPreferenceOrder[] = {
    VideoFormatId::kI420, VideoFormatId::kIyuv,  VideoFormatId::kYv12,  VideoFormatId::kUyvy,
    VideoFormatId::kYuy2, VideoFormatId::kRgb24, VideoFormatId::kRgb32, VideoFormatId::kMjpg,
    VideoFormatId::kDvsd, VideoFormatId::kDvhd,  VideoFormatId::kDvsl};

// Buffers the device asks the driver for.
inline constexpr uint32_t kDriverBuffers = 4;
// Average time per frame a listed format is given, in 100-ns units.
inline constexpr int64_t kListedTimePerFrame100ns = 333'333;

}  // namespace morvelta::capture
