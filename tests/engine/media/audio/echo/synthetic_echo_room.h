#pragma once

// A synthetic room for echo tests and benchmarks: a speech-like far talker (filtered noise in
// syllables with pauses), a loudspeaker whose sound reaches the microphone through a room
// response (a delay, then a decaying random tail) with background noise added, and an
// optional near talker. Everything comes from one seed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace morvelta::test {

struct EchoScene {
  int rate_hz = 8000;
  int block_samples = 960;
  // Loudspeaker to microphone beyond the time the player reports a block heard. The device
  // layer reports what is still to be played, so only the room is left: 16 ms.
  int path_delay_samples = 128;
  int tail_samples = 240;
  // The echo louder than the played signal, as with a laptop's loudspeaker next to its
  // microphone.
  double echo_gain = 2.0;
  // Echo power over background-noise power.
  double echo_to_noise_db = 35.0;
  double talker_rms = 3000.0;
  // One syllable in this many is a pause.
  int pause_every = 8;
  uint32_t seed = 1;
};

// Speech-like signal: low-passed noise in syllables of 80..250 ms, each with its own level and
// a raised-sine envelope and followed by a gap of 20..60 ms; some syllables are silent.
class SpeechLikeSource {
 public:
  SpeechLikeSource(int rate_hz, double rms, int pause_every, uint32_t seed)
      : rate_hz_(rate_hz), rms_(rms), pause_every_(std::max(1, pause_every)), rng_(seed) {}

  int16_t Next() {
    if (pos_ >= length_) StartSyllable();
    const double env = pos_ < voiced_ ? level_ * std::sin(M_PI * (pos_ + 0.5) / voiced_) : 0.0;
    ++pos_;
    // Two one-pole low-passes give a speech-like spectral tilt.
    const double x = uniform_(rng_);
    lp1_ = 0.75 * lp1_ + x;
    lp2_ = 0.5 * lp2_ + lp1_;
    const double v = env * lp2_ * rms_ * kNorm;
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }

  void Fill(std::span<int16_t> out) {
    for (int16_t& v : out) v = Next();
  }

 private:
  // Makes the filtered noise about unit power at full envelope.
  static constexpr double kNorm = 0.27;

  void StartSyllable() {
    pos_ = 0;
    voiced_ = rate_hz_ * (80 + static_cast<int>(rng_() % 171)) / 1000;
    length_ = voiced_ + rate_hz_ * (20 + static_cast<int>(rng_() % 41)) / 1000;
    level_ = (rng_() % pause_every_ == 0) ? 0.0 : 0.5 + 1.0 * (rng_() % 1000) / 1000.0;
  }

  int rate_hz_;
  double rms_;
  uint32_t pause_every_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
  int pos_ = 0;
  int voiced_ = 0;
  int length_ = 0;
  double level_ = 0.0;
  double lp1_ = 0.0;
  double lp2_ = 0.0;
};

class SyntheticEchoRoom {
 public:
  explicit SyntheticEchoRoom(const EchoScene& scene)
      : scene_(scene),
        far_talker_(scene.rate_hz, scene.talker_rms, scene.pause_every, scene.seed),
        near_talker_(scene.rate_hz, scene.talker_rms, scene.pause_every, scene.seed + 1000),
        rng_(scene.seed + 2000) {
    response_.assign(scene.tail_samples + 1, 0.0);
    std::uniform_real_distribution<double> tap(-0.35, 0.35);
    response_[0] = 1.0;
    for (int k = 1; k <= scene.tail_samples; ++k) {
      response_[k] = tap(rng_) * std::exp(-4.0 * k / scene.tail_samples);
    }
    double power = 0.0;
    for (double h : response_) power += h * h;
    for (double& h : response_) h *= scene.echo_gain / std::sqrt(power);
    speaker_.assign(scene.path_delay_samples + response_.size(), 0);
  }

  const EchoScene& scene() const { return scene_; }

  std::vector<int16_t> NextFarSpeech() {
    std::vector<int16_t> block(scene_.block_samples);
    far_talker_.Fill(block);
    return block;
  }
  std::vector<int16_t> NextNearSpeech() {
    std::vector<int16_t> block(scene_.block_samples);
    near_talker_.Fill(block);
    return block;
  }

  // What the microphone records while the loudspeaker plays `played` (one block, same
  // interval): the echo, background noise, and `near_talker` when given. echo_only gets
  // the echo alone when given.
  std::vector<int16_t> Record(std::span<const int16_t> played,
                              std::span<const int16_t> near_talker = {},
                              std::vector<double>* echo_only = nullptr) {
    const int n = scene_.block_samples;
    const double noise_rms =
        scene_.talker_rms * scene_.echo_gain * std::pow(10.0, -scene_.echo_to_noise_db / 20.0);
    std::normal_distribution<double> noise(0.0, noise_rms);
    std::vector<int16_t> mic(n);
    if (echo_only != nullptr) echo_only->assign(n, 0.0);
    for (int t = 0; t < n; ++t) {
      speaker_.push_back(played[t]);
      const size_t newest = speaker_.size() - 1;
      double echo = 0.0;
      for (size_t k = 0; k < response_.size(); ++k) {
        echo += response_[k] * speaker_[newest - scene_.path_delay_samples - k];
      }
      if (echo_only != nullptr) (*echo_only)[t] = echo;
      double v = echo + noise(rng_);
      if (!near_talker.empty()) v += near_talker[t];
      mic[t] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return mic;
  }

 private:
  EchoScene scene_;
  SpeechLikeSource far_talker_;
  SpeechLikeSource near_talker_;
  std::mt19937 rng_;
  std::vector<double> response_;
  std::vector<int16_t> speaker_;  // everything played, after a silent lead-in
};

inline double Energy(std::span<const int16_t> x) {
  double e = 0.0;
  for (int16_t v : x) e += static_cast<double>(v) * v;
  return e;
}

inline double DecibelRatio(double numerator, double denominator) {
  return 10.0 * std::log10((numerator + 1e-9) / (denominator + 1e-9));
}

}  // namespace morvelta::test
