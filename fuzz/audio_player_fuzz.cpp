// A peer's media format and audio packets through the player on the virtual backend: the
// first 28 bytes are the "MediaFmt" record the receiver negotiated, the first byte after them
// the jitter mode, then packets, each a 16-bit little-endian length (cut to what is left) and
// its bytes. Between packets the clock moves by the packet's first byte in tens of ms, the
// devices catch up and the block event's Fill runs, as on the receive thread. Open must refuse
// what it cannot bound; Play and Fill must stay inside their buffers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/echo_control_interface.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/audio/playback/audio_player.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"

namespace {

constexpr size_t kMaxPackets = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (input.size() < morvelta::MediaFormat::kRecordBytes + 1) return 0;
  morvelta::MediaFormat format;
  if (!morvelta::MediaFormat::Parse(input.first(morvelta::MediaFormat::kRecordBytes), &format)) {
    return 0;
  }
  std::span<const uint8_t> rest = input.subspan(morvelta::MediaFormat::kRecordBytes);

  kx::ManualClock clock(1000);
  kx::SeededRandom random(7);
  kx::VirtualAudioBackend backend(clock, random);
  morvelta::EchoControlInterface echo;
  morvelta::ProcessSettings settings;
  settings.set_lmode(rest[0] % 2);
  rest = rest.subspan(1);
  morvelta::AudioPlayer player(backend, echo, settings, clock, random);
  const bool opened = player.Open(-1, &format);
  if (opened != morvelta::IsBoundedAudio(format)) __builtin_trap();
  if (!opened) return 0;

  for (size_t n = 0; n < kMaxPackets && rest.size() >= 2; ++n) {
    size_t length = rest[0] | size_t{rest[1]} << 8;
    rest = rest.subspan(2);
    if (length > rest.size()) length = rest.size();
    const std::span<const uint8_t> packet = rest.first(length);
    rest = rest.subspan(length);
    player.Play(packet.data(), packet.size());
    if (player.QueuedMs() < 0) __builtin_trap();
    clock.Advance(std::chrono::milliseconds(packet.empty() ? 10 : packet[0] * 10));
    backend.Pump();
    player.Fill();
  }
  player.Close();
  if (backend.OpenHandles() != 0) __builtin_trap();
  return 0;
}
