// Feeds arbitrary bytes to ClientCaps::Parse as a peer's capability record, then negotiates both
// ways against the engine's own record. Whatever came in, no size anyone allocates from may be
// out of bounds, and what Parse kept must read back the same after Serialize.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/session/client_caps.h"

namespace {

using morvelta::ClientCaps;
using morvelta::MediaFormat;

// The longest block a sender configures: GSM 6.10 at 22050 Hz over 360 ms.
constexpr uint32_t kMaxBlockBytes = 16000;

// No picture, or one a decoder takes; no block longer than a sender's longest.
void CheckBounded(const MediaFormat& format) {
  const bool no_picture = format.video_height == 0 && format.video_width == 0;
  if (!no_picture && !morvelta::IsUsablePictureSize(format.video_height, format.video_width)) {
    __builtin_trap();
  }
  if (format.audio_block_bytes > kMaxBlockBytes) __builtin_trap();
}

const ClientCaps& OwnRecord() {
  static const ClientCaps own = [] {
    ClientCaps caps;
    caps.ResetOwn(512);
    caps.set_audio_send(ClientCaps::kAudioSendOneToOne);
    MediaFormat send;
    send.SetAudio(8000, morvelta::kAudioTagG7231, morvelta::kNoAudioDuration);
    caps.SetMediaFormat(send);
    return caps;
  }();
  return own;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientCaps peer;
  const bool read = peer.Parse(std::span<const uint8_t>(data, size));
  if (!read && !(peer == ClientCaps())) __builtin_trap();
  if (peer.audio_codecs().size() > ClientCaps::kMaxCodecEntries ||
      peer.video_codecs().size() > ClientCaps::kMaxCodecEntries) {
    __builtin_trap();
  }
  const std::size_t kept = peer.media_format_bytes().size();
  if (kept != 0 && (kept < 24 || kept > 28)) __builtin_trap();

  CheckBounded(peer.MediaFormatOf());
  CheckBounded(ClientCaps::Negotiate(OwnRecord(), peer));
  CheckBounded(ClientCaps::Negotiate(peer, OwnRecord()));

  std::vector<uint8_t> wire;
  if (!peer.Serialize(wire)) __builtin_trap();
  ClientCaps again;
  if (!again.Parse(wire) || !(again == peer)) __builtin_trap();
  return 0;
}
