#include "engine/media/audio/codec/gsm_wav49_codec.h"

#include <gsm.h>

#include <cstring>

namespace morvelta {

namespace {

// libgsm's frame: 160 samples; WAV49 halves of 32 and 33 bytes.
constexpr size_t kFrameSamples = 160;
constexpr size_t kFirstHalfEncodedBytes = 32;
constexpr size_t kFirstHalfDecodedBytes = 33;

}  // namespace

void GsmWav49Codec::HandleDeleter::operator()(gsm_state* handle) const { gsm_destroy(handle); }

std::optional<GsmWav49Codec> GsmWav49Codec::Create() {
  GsmWav49Codec codec(gsm_create());
  if (!codec.handle_) return std::nullopt;
  int on = 1;
  if (gsm_option(codec.handle_.get(), GSM_OPT_WAV49, &on) < 0) return std::nullopt;
  return codec;
}

void GsmWav49Codec::EncodeBlock(const uint8_t* pcm, uint8_t* block) {
  // Copied out so that libgsm reads properly typed samples whatever the buffer's alignment.
  gsm_signal samples[kBlockSamples];
  std::memcpy(samples, pcm, sizeof(samples));
  gsm_encode(handle_.get(), samples, block);
  gsm_encode(handle_.get(), samples + kFrameSamples, block + kFirstHalfEncodedBytes);
}

bool GsmWav49Codec::DecodeBlock(const uint8_t* block, uint8_t* pcm) {
  gsm_signal samples[kBlockSamples];
  // Both halves always run, even after a refusal, so that the alternation stays in step.
  const int first = gsm_decode(handle_.get(), const_cast<gsm_byte*>(block), samples);
  const int second =
      gsm_decode(handle_.get(), const_cast<gsm_byte*>(block + kFirstHalfDecodedBytes),
                 samples + kFrameSamples);
  std::memcpy(pcm, samples, sizeof(samples));
  return first == 0 && second == 0;
}

}  // namespace morvelta
