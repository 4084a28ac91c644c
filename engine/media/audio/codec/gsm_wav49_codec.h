#pragma once

// GsmWav49Codec: one libgsm handle in the WAV49 framing, coding whole 65-byte blocks of 320
// samples. WAV49 packs two GSM frames into 65 bytes by alternating 32.5-byte halves, and
// libgsm tracks the alternation in its handle, so every block is exactly two calls: the halves
// never drift. Owned by one converter; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct gsm_state;

namespace morvelta {

class GsmWav49Codec {
 public:
  static constexpr size_t kBlockBytes = 65;
  static constexpr size_t kBlockSamples = 320;
  static constexpr size_t kBlockPcmBytes = kBlockSamples * 2;

  // Empty when libgsm cannot create or configure a handle.
  static std::optional<GsmWav49Codec> Create();

  // 640 bytes of 16-bit native-order PCM into 65 bytes.
  void EncodeBlock(const uint8_t* pcm, uint8_t* block);
  // 65 bytes into 640 bytes of PCM. False when libgsm refuses the block.
  bool DecodeBlock(const uint8_t* block, uint8_t* pcm);

 private:
  struct HandleDeleter {
    void operator()(gsm_state* handle) const;
  };
  explicit GsmWav49Codec(gsm_state* handle) : handle_(handle) {}
  std::unique_ptr<gsm_state, HandleDeleter> handle_;
};

}  // namespace morvelta
