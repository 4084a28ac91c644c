#include "engine/media/audio/codec/av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace morvelta {

void AvCodecContextDeleter::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}

void AvFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void AvPacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void QuietAvLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace morvelta
