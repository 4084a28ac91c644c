/*
 * Owns libavcodec's context, frame and packet, and obtains the three for a G.723.1 codec as all or
 * nothing. AllocateG7231Codec empties the caller's bundle before refilling it, so it also serves
 * for reopening. The context comes back configured but unopened: the caller still sets its own
 * options and calls avcodec_open2.
 */
#include "engine/media/audio/codec/av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <mutex>

#include "engine/media/audio/codec/g7231_frame.h"

namespace morvelta {

void AvCodecContextDeleter::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}

void AvFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void AvPacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void AvCodecHandles::Reset() {
  packet.reset();
  frame.reset();
  context.reset();
}

const AVCodec* AllocateG7231Codec(AvCodecRole role, AvCodecHandles& handles) {
  handles.Reset();
  QuietAvLogOnce();
  const AVCodec* codec = role == AvCodecRole::kDecoder ? avcodec_find_decoder(AV_CODEC_ID_G723_1)
                                                       : avcodec_find_encoder(AV_CODEC_ID_G723_1);
  if (codec == nullptr) return nullptr;
  handles.context.reset(avcodec_alloc_context3(codec));
  handles.frame.reset(av_frame_alloc());
  handles.packet.reset(av_packet_alloc());
  // One test covers the three allocations, because Reset copes with a partly filled bundle: a
  // unique_ptr skips its deleter when it holds null.
  if (!handles.context || !handles.frame || !handles.packet) {
    handles.Reset();
    return nullptr;
  }
  handles.context->sample_rate = kG7231RateHz;
  av_channel_layout_default(&handles.context->ch_layout, 1);
  return codec;
}

void QuietAvLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace morvelta
