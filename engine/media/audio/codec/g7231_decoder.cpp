#include "engine/media/audio/codec/g7231_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <bit>
#include <cstring>

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/g7231_frame.h"

namespace morvelta {

static_assert(std::endian::native == std::endian::little);

G7231Decoder::G7231Decoder()
    : AcmConverter(kAudioTagG7231, /*encode=*/false, kG7231MinFullFrameBytes, kG7231MaxFrameBytes,
                   kG7231FramePcmBytes) {}

G7231Decoder::~G7231Decoder() { Close(); }

int G7231Decoder::Open(const PcmFormat& /*pcm*/) {
  Close();
  const AVCodec* codec = AllocateG7231Codec(AvCodecRole::kDecoder, av_);
  if (codec == nullptr) return -1;
  if (av_opt_set_int(av_.context->priv_data, "postfilter", 0, 0) < 0 ||
      avcodec_open2(av_.context.get(), codec, nullptr) < 0 ||
      av_new_packet(av_.packet.get(), kG7231MaxFrameBytes) < 0) {
    Close();
    return -1;
  }
  PrepareBuffers();
  set_prepared(true);
  return 0;
}

void G7231Decoder::Close() {
  av_.Reset();
  ReleaseBuffers();
  set_prepared(false);
}

bool G7231Decoder::LoadPacket(const uint8_t* frame, size_t size) {
  AVPacket* packet = av_.packet.get();
  // The codec drops its reference once a packet is decoded, so the buffer is normally ours;
  // a new one is only needed if it were still shared.
  if (packet->buf == nullptr || !av_buffer_is_writable(packet->buf) ||
      packet->buf->size < kG7231MaxFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE) {
    av_packet_unref(packet);
    if (av_new_packet(packet, kG7231MaxFrameBytes) < 0) return false;
  }
  std::memcpy(packet->data, frame, size);
  // The bit reader may look past the frame: what it finds there stays zero.
  std::memset(packet->data + size, 0, kG7231MaxFrameBytes - size);
  packet->size = static_cast<int>(size);
  return true;
}

int G7231Decoder::ConvertStep(size_t max_frames) {
  if (!av_.context) return -1;
  StepHeader& h = header();
  for (size_t frames = 0; frames < max_frames && h.source_used < h.source_length; ++frames) {
    const uint8_t* frame = source() + h.source_used;
    const size_t size = G7231FrameBytes(frame[0]);
    if (h.source_length - h.source_used < size) break;  // a truncated frame is not decoded
    if (!LoadPacket(frame, size)) return -1;
    if (avcodec_send_packet(av_.context.get(), av_.packet.get()) < 0) return -1;
    uint8_t* out = destination() + h.destination_used;
    const int result = avcodec_receive_frame(av_.context.get(), av_.frame.get());
    if (result == 0) {
      const bool usable =
          av_.frame->nb_samples == static_cast<int>(kG7231FrameSamples) &&
          (av_.frame->format == AV_SAMPLE_FMT_S16 || av_.frame->format == AV_SAMPLE_FMT_S16P);
      if (usable) {
        std::memcpy(out, av_.frame->data[0], kG7231FramePcmBytes);
      } else {
        std::memset(out, 0, kG7231FramePcmBytes);
      }
      av_frame_unref(av_.frame.get());
    } else if (result == AVERROR(EAGAIN)) {
      // Every frame still stands for 30 ms: a frame the codec gave nothing for is silence.
      std::memset(out, 0, kG7231FramePcmBytes);
    } else {
      return -1;
    }
    h.source_used += size;
    h.destination_used += kG7231FramePcmBytes;
  }
  return 0;
}

}  // namespace morvelta
