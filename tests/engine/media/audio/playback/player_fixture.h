/*
 * Gives player tests compressed input and a base class holding what the player is built from.
 * PacketMaker turns PCM into encoded bytes, Play hands such bytes to the player, and Advance moves
 * the clock given to both the backend and the player, then pumps the backend so that it acts on
 * the new time. SetOutputLatency replaces the playback device list with a single speaker of the
 * given latency.
 */
#pragma once

// A player on the virtual backend with a hand-driven clock, a spy echo control, and packets
// made with the engine's own encoders.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/process/process_settings.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/audio/playback/audio_player.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/media/audio/capture/capture_fixture.h"
#include "tests/engine/media/audio/spy_echo_control.h"

namespace morvelta::test {

// Encodes PCM into packets of one block each.
class PacketMaker {
 public:
  explicit PacketMaker(uint32_t tag) {
    if (tag == kAudioTagG7231) {
      encoder_ = std::make_unique<G7231Encoder>();
    } else {
      encoder_ = std::make_unique<GsmEncoder>();
    }
    EXPECT_EQ(encoder_->Open(PcmFormat{}), 0);
  }

  std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm) {
    // The 4096 spare bytes leave the encoder room even when the input is short or empty.
    std::vector<uint8_t> out(pcm.size() * 2 + 4096);
    const int n = encoder_->Convert(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2,
                                    out.data(), out.size());
    // A zero or negative result becomes an empty packet; casting a negative one to size_t would
    // ask for a huge buffer.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  std::vector<uint8_t> Silence(size_t samples) { return Encode(std::vector<int16_t>(samples, 0)); }
  // Loud noise: always voice.
  std::vector<uint8_t> Loud(size_t samples) {
    std::vector<int16_t> pcm(samples);
    // The remainder 0..20000 is made signed before 10000 is taken off, giving -10000..10000; in
    // unsigned arithmetic small remainders would wrap.
    for (int16_t& s : pcm) s = static_cast<int16_t>(static_cast<int32_t>(rng_() % 20001) - 10000);
    return Encode(pcm);
  }

 private:
  std::unique_ptr<AcmConverter> encoder_;
  std::mt19937 rng_{11};
};

class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest()
      : clock_(50000),
        random_(9),
        backend_(clock_, random_),
        player_(backend_, echo_, settings_, clock_, random_) {}

  void SetOutputLatency(int latency_ms) {
    kx::VirtualDevice speaker("speaker");
    speaker.latency_ms = latency_ms;
    ASSERT_TRUE(backend_.SetDevices(kx::AudioDirection::kPlayback, {speaker}));
  }
  void Advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    backend_.Pump();
  }
  int Play(const std::vector<uint8_t>& packet) {
    return player_.Play(packet.data(), packet.size());
  }

  // Declaration order matters: player_ comes last, so it is built after the objects passed to it
  // and destroyed before them.
  kx::ManualClock clock_;
  kx::SeededRandom random_;
  kx::VirtualAudioBackend backend_;
  SpyEchoControl echo_;
  ProcessSettings settings_;
  AudioPlayer player_;
};

}  // namespace morvelta::test
