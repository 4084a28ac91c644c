#pragma once

// PushedAudioSource: an audio source under the sender that encodes PCM the application pushes
// ("PushData") instead of recording it. Pushes are converted from the rate "SetFormat" gave to
// the send rate into a ring of 32 entries of 32,768 bytes (a push into a full ring overwrites
// the oldest); GetFrame encodes the oldest entry. "Start" (a send MediaFormat address) readies
// the encoder and the ring, "Stop" frees them.
//
// Addresses in "SetFormat" and "PushData" are the application's own memory, as the program
// passes them through KXProcess.
//
// Threads: pushes and commands on the application's thread, GetFrame on the send thread; the
// lock covers the ring, its indices, the encoder and the converter.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media/audio/capture/audio_source.h"
#include "engine/media/audio/capture/capture_constants.h"
#include "engine/media/audio/capture/encoder_factory.h"
#include "engine/media/audio/resample/sample_rate_converter.h"

namespace morvelta {

class PushedAudioSource final : public AudioSource {
 public:
  PushedAudioSource(const char* name, EngineNode* sender);
  ~PushedAudioSource() override;

  void set_encoder_factory(EncoderFactory factory);

  int OnCommand(int op, const char* command, kx::Variant* value) override;
  bool IsKind(int kind) const override { return kind == kKindAudioCapture; }

  int GetFrame(std::span<uint8_t> buffer, int* length) override;
  // Drops the oldest entry unencoded.
  bool SkipFrame() override;
  kx::Event* GetWaitHandle() override { return event_.get(); }
  void Open(AudioCaptureDevices* devices, const MediaFormat& format) override;
  void Close() override;

  // The operations behind the commands.
  void Start(const MediaFormat* format);
  void Stop();
  // Only the rate is used; a rate the converter cannot take leaves the pushed rate unset.
  void SetPushedRate(uint32_t rate_hz);
  // Ignored while stopped or while no pushed rate is set. A push whose conversion would not
  // fit one entry is cut to the whole input samples whose output fits.
  void Push(const uint8_t* samples, size_t bytes);

  int entry_count() const;
  int write_index() const;
  bool started() const { return write_index() >= 0; }

 private:
  void StopLocked();

  EncoderFactory encoder_factory_;
  mutable std::mutex mutex_;
  uint32_t send_rate_hz_ = 0;
  uint32_t pushed_rate_hz_ = 0;  // 0: unset
  std::unique_ptr<AcmConverter> encoder_;
  std::unique_ptr<SampleRateConverter> converter_;
  int32_t write_index_ = -1;
  int32_t count_ = 0;
  std::array<int32_t, capture::kPushedEntries> lengths_{};
  std::unique_ptr<uint8_t[]> entries_;
  std::unique_ptr<kx::Event> event_;
};

}  // namespace morvelta
