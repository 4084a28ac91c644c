#pragma once

// Owning handles of the libavcodec objects the G.723.1 classes keep for their whole life, how
// both classes get them, and the one-time silencing of libavcodec's log (a hostile frame must
// not flood stderr).

#include <memory>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace morvelta {

struct AvCodecContextDeleter {
  void operator()(AVCodecContext* context) const;
};
struct AvFrameDeleter {
  void operator()(AVFrame* frame) const;
};
struct AvPacketDeleter {
  void operator()(AVPacket* packet) const;
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

// What a G.723.1 decoder or encoder holds while open.
struct AvCodecHandles {
  AvCodecContextPtr context;
  AvFramePtr frame;
  AvPacketPtr packet;

  void Reset();
};

enum class AvCodecRole { kDecoder, kEncoder };

// Quiets the log, finds libavcodec's G.723.1 decoder or encoder and allocates a context set to
// 8000 Hz mono, a frame and a packet into `handles`. Returns the codec to open the context
// with, or nullptr with `handles` reset when the codec or any allocation is missing.
const AVCodec* AllocateG7231Codec(AvCodecRole role, AvCodecHandles& handles);

// Sets libavcodec's log level to quiet, once per process; any thread.
void QuietAvLogOnce();

}  // namespace morvelta
