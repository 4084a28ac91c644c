#include "engine/media/audio/codec/g7231_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <bit>
#include <cstring>

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/g7231_frame.h"

namespace morvelta {

// The PCM bytes are handed to the codec as native 16-bit samples.
static_assert(std::endian::native == std::endian::little);

G7231Encoder::G7231Encoder()
    : AcmConverter(kAudioTagG7231, /*encode=*/true, kG7231FramePcmBytes, kG7231FramePcmBytes,
                   kG7231MaxFrameBytes) {}

G7231Encoder::~G7231Encoder() { Close(); }

int G7231Encoder::Open(const PcmFormat& /*pcm*/) {
  Close();
  QuietAvLogOnce();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
  if (codec == nullptr) return -1;
  context_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!context_ || !frame_ || !packet_) {
    Close();
    return -1;
  }
  context_->sample_rate = kG7231RateHz;
  context_->sample_fmt = AV_SAMPLE_FMT_S16;
  context_->bit_rate = kG7231BitRate;
  av_channel_layout_default(&context_->ch_layout, 1);
  if (avcodec_open2(context_.get(), codec, nullptr) < 0 ||
      context_->frame_size != static_cast<int>(kG7231FrameSamples)) {
    Close();
    return -1;
  }
  frame_->format = AV_SAMPLE_FMT_S16;
  frame_->nb_samples = kG7231FrameSamples;
  frame_->sample_rate = kG7231RateHz;
  if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_.get(), 0) < 0) {
    Close();
    return -1;
  }
  PrepareBuffers();
  set_prepared(true);
  return 0;
}

void G7231Encoder::Close() {
  packet_.reset();
  frame_.reset();
  context_.reset();
  ReleaseBuffers();
  set_prepared(false);
}

int G7231Encoder::ConvertStep(size_t max_frames) {
  if (!context_) return -1;
  StepHeader& h = header();
  for (size_t frames = 0;
       frames < max_frames && h.source_length - h.source_used >= kG7231FramePcmBytes; ++frames) {
    // The frame buffer is ours again once the packet is out; this only copies if the codec
    // still held it.
    if (av_frame_make_writable(frame_.get()) < 0) return -1;
    std::memcpy(frame_->data[0], source() + h.source_used, kG7231FramePcmBytes);
    if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return -1;
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return -1;
    const size_t size = static_cast<size_t>(packet_->size);
    const bool whole =
        size > 0 && size <= kG7231MaxFrameBytes && G7231FrameBytes(packet_->data[0]) == size;
    if (whole) std::memcpy(destination() + h.destination_used, packet_->data, size);
    av_packet_unref(packet_.get());
    if (!whole) return -1;
    h.source_used += kG7231FramePcmBytes;
    h.destination_used += size;
  }
  return 0;
}

}  // namespace morvelta
