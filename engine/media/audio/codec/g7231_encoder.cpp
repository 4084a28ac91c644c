/*
 * Cuts PCM into 480-byte frames and passes them through libavcodec one at a time, one packet out
 * for each frame in. Open builds the context and a single reusable input frame, and ConvertStep
 * refuses to run without them. The step header's two counters carry the position from one step to
 * the next.
 */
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
  const AVCodec* codec = AllocateG7231Codec(AvCodecRole::kEncoder, av_);
  if (codec == nullptr) return -1;
  av_.context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_.context->bit_rate = kG7231BitRate;
  // ConvertStep copies exactly 240 samples per frame, so a codec that wants another frame size is
  // refused here.
  if (avcodec_open2(av_.context.get(), codec, nullptr) < 0 ||
      av_.context->frame_size != static_cast<int>(kG7231FrameSamples)) {
    Close();
    return -1;
  }
  // av_frame_get_buffer sizes the buffer from the format, sample count and channel layout, so
  // these are set before it: 240 mono samples of 2 bytes need 480.
  av_.frame->format = AV_SAMPLE_FMT_S16;
  av_.frame->nb_samples = kG7231FrameSamples;
  av_.frame->sample_rate = kG7231RateHz;
  if (av_channel_layout_copy(&av_.frame->ch_layout, &av_.context->ch_layout) < 0 ||
      av_frame_get_buffer(av_.frame.get(), 0) < 0) {
    Close();
    return -1;
  }
  PrepareBuffers();
  set_prepared(true);
  return 0;
}

void G7231Encoder::Close() {
  av_.Reset();
  ReleaseBuffers();
  set_prepared(false);
}

int G7231Encoder::ConvertStep(size_t max_frames) {
  if (!av_.context) return -1;
  StepHeader& h = header();
  for (size_t frames = 0;
       frames < max_frames && h.source_length - h.source_used >= kG7231FramePcmBytes; ++frames) {
    // The frame buffer is ours again once the packet is out; this only copies if the codec
    // still held it.
    if (av_frame_make_writable(av_.frame.get()) < 0) return -1;
    std::memcpy(av_.frame->data[0], source() + h.source_used, kG7231FramePcmBytes);
    if (avcodec_send_frame(av_.context.get(), av_.frame.get()) < 0) return -1;
    if (avcodec_receive_packet(av_.context.get(), av_.packet.get()) < 0) return -1;
    const size_t size = static_cast<size_t>(av_.packet->size);
    // The size test comes first so that an empty packet's data is not read. The length must also
    // match the first byte: low bits 00 announce 24 bytes.
    const bool whole =
        size > 0 && size <= kG7231MaxFrameBytes && G7231FrameBytes(av_.packet->data[0]) == size;
    if (whole) std::memcpy(destination() + h.destination_used, av_.packet->data, size);
    // Released before the check so that a refused packet is not kept either.
    av_packet_unref(av_.packet.get());
    if (!whole) return -1;
    // Counted only after success, so a failed frame moves neither position.
    h.source_used += kG7231FramePcmBytes;
    h.destination_used += size;
  }
  return 0;
}

}  // namespace morvelta
