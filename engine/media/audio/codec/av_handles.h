#pragma once

// Owning handles of the libavcodec objects the G.723.1 classes keep for their whole life, and
// the one-time silencing of libavcodec's log (a hostile frame must not flood stderr).

#include <memory>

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

// Sets libavcodec's log level to quiet, once per process; any thread.
void QuietAvLogOnce();

}  // namespace morvelta
