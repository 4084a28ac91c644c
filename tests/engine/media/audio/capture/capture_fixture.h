#pragma once

// The virtual audio backend on a hand-driven clock, a spy echo control, and helpers shared by
// the capture tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/acm_converter.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/media/audio/spy_echo_control.h"

namespace morvelta::test {

inline MediaFormat AudioFormat(uint32_t rate, uint32_t tag, uint32_t block_bytes) {
  MediaFormat format;
  format.audio_rate_hz = rate;
  format.audio_tag = tag;
  format.audio_block_bytes = block_bytes;
  return format;
}

// A 400 Hz sine of amplitude 8000 as the microphone hears it.
inline void Sine(double first_ms, double step_ms, std::span<int16_t> out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = (first_ms + static_cast<double>(i) * step_ms) / 1000.0;
    out[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 400 * t)));
  }
}

// A GSM encoder whose every step fails.
class FailingEncoder : public AcmConverter {
 public:
  FailingEncoder() : AcmConverter(kAudioTagGsm610, true, 640, 640, 65) {}

 protected:
  int ConvertStep(size_t) override { return -1; }
};

class VirtualAudioTest : public ::testing::Test {
 protected:
  VirtualAudioTest() : clock_(100000), random_(3), backend_(clock_, random_) {
    backend_.SetInputScript(0, Sine);
  }

  void Advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    backend_.Pump();
  }

  kx::ManualClock clock_;
  kx::SeededRandom random_;
  kx::VirtualAudioBackend backend_;
  SpyEchoControl echo_;
};

}  // namespace morvelta::test
