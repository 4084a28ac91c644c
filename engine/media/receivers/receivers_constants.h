#pragma once

// The values of the receivers: how many streams, the receive thread's buffer and waits, the
// rate window and the pictures a receiver sets up.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Receivers (and so playout queues) at once.
inline constexpr int kMaxReceivers = 64;

// One packet buffer per receive thread: the largest stream payload fits.
inline constexpr size_t kReceiveBufferBytes = 65536;
// The receive thread wakes at least this often while nothing arrives.
inline constexpr uint32_t kReceiveWaitMs = 100;
// The receive rate is measured over windows of at least this length.
inline constexpr uint32_t kReceiveRateWindowMs = 4000;

// Pictures a receiver decodes and shows: sides of 64..1024 in whole 16-pixel blocks.
inline constexpr uint32_t kMinReceivePictureSide = 64;
inline constexpr uint32_t kMaxReceivePictureSide = 1024;
inline constexpr uint32_t kReceivePictureBlock = 16;

// The render buffer holds two pictures.
inline constexpr size_t kRenderBufferFrames = 2;
// A black I420 picture: luma 0, chroma 128.
inline constexpr uint8_t kBlackLuma = 0;
inline constexpr uint8_t kBlackChroma = 128;

// The playback device name kept and saved: at most this many bytes.
inline constexpr size_t kMaxRenderAudioNameChars = 259;

// Fields of the "Format" answer.
inline constexpr size_t kFormatFields = 6;
// Elements of the argument arrays.
inline constexpr size_t kConnectReceiverArgs = 3;
inline constexpr size_t kParticipantStatusArgs = 2;

// GetReceiverState's answer for a participant that just joined.
inline constexpr int kNewParticipant = 1;

}  // namespace morvelta
