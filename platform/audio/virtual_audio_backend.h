#pragma once

// VirtualAudioBackend: wave devices that exist only in memory, on an injected clock, for
// tests (a kx::ManualClock and explicit Pump calls) and end-to-end runs (the system clock and
// a pump thread; see FromEnvironment).
//
// Playback: a block written to a device that is not playing is heard from `latency_ms` later;
// the device then takes samples at its rate until its queue runs dry. A block is done when
// the position (samples heard) has passed its end. What every handle plays is recorded per
// device in the format of the first handle that played there, several handles summed (and
// clipped when read), with the time each block's first sample was heard.
//
// Capture: once started, samples are taken at the device's rate, sample j at the start time
// plus j sample periods; a block is handed back `latency_ms` after its last sample was taken,
// stamped with that sample's time. Samples come from a script, or a raw file (16-bit mono,
// looped), plus any room path from an output device: that device's recording `delay_ms`
// earlier times a gain, with Gaussian noise added.
//
// Failures are configured per device: no devices, an open refused, a sample rate refused, or
// a block refused after a number of accepted ones.
//
// Threads: every operation takes the backend's lock and first brings every device up to the
// clock's time (the pump). Blocks come back on the thread that pumps; BlockDone must not call
// back into the backend.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/model_mixer.h"
#include "platform/sys/random.h"

namespace kx {

struct VirtualDevice {
  VirtualDevice() = default;
  explicit VirtualDevice(std::string device_name) : name(std::move(device_name)) {}

  std::string name;
  // Sample rates the device opens with; empty: every rate the layer takes.
  std::vector<uint32_t> rates;
  int latency_ms = 0;
  bool refuse_open = false;
  // Blocks each handle accepts before it refuses one (kAudioError); -1: never.
  int blocks_before_refusal = -1;
};

// Fills `out` with the samples taken at first_ms, first_ms + step_ms, ...
using VirtualInputScript =
    std::function<void(double first_ms, double step_ms, std::span<int16_t> out)>;

struct VirtualRoomPath {
  int output_id = 0;
  int input_id = 0;
  int delay_ms = 0;
  double gain = 1.0;
  double noise_rms = 0.0;
};

struct VirtualPlayedBlock {
  int handle = 0;
  uint32_t bytes = 0;
  int64_t first_sample_ms = 0;
};

class VirtualAudioBackend final : public AudioBackend {
 public:
  // Devices in a fresh backend: one input "mic" and one output "speaker".
  VirtualAudioBackend(Clock& clock, Random& random);
  ~VirtualAudioBackend() override;
  VirtualAudioBackend(const VirtualAudioBackend&) = delete;
  VirtualAudioBackend& operator=(const VirtualAudioBackend&) = delete;

  // The backend of MORVELTA_AUDIO=virtual: the system clock with a pump thread; devices
  // named by MORVELTA_AUDIO_INPUTS and MORVELTA_AUDIO_OUTPUTS (comma-separated; "mic" and
  // "speaker" when unset); files in MORVELTA_AUDIO_DIR when set (see SetFileDirectory).
  static std::unique_ptr<VirtualAudioBackend> FromEnvironment();

  // Replaces a direction's devices; only while no handle is open.
  bool SetDevices(AudioDirection direction, std::vector<VirtualDevice> devices);
  void SetInputScript(int input_id, VirtualInputScript script);
  // 16-bit mono samples, looped from each handle's first sample; false when unreadable.
  bool SetInputFile(int input_id, const std::string& path);
  void AddRoomPath(const VirtualRoomPath& path);
  // Every input reads "<dir>/<name>.in.raw" when it opens (looped; silence when missing) and
  // at each start writes to "<dir>/<name>.in.time" the monotonic time in ms (with a fraction)
  // at which the handle's sample 0 counts as taken: its sample i, file sample i modulo the
  // file's length, is taken i sample periods later. Every output writes what it plays to
  // "<dir>/<name>.out.raw" and the monotonic time of the first sample, in ms, to
  // "<dir>/<name>.out.time".
  void SetFileDirectory(std::string dir);

  // Brings every device up to the clock's time: blocks come back, recordings grow.
  void Pump();
  // Pumps every `period` on a thread of its own while handles are open.
  bool StartPumpThread(std::chrono::milliseconds period);
  void StopPumpThread();

  // What an output device played, in RecordingFormat(); empty before the first sample.
  std::vector<uint8_t> Recording(int output_id) const;
  std::optional<WaveFormat> RecordingFormat(int output_id) const;
  // The time the recording's first sample was heard; -1 before.
  int64_t RecordingStartMs(int output_id) const;
  std::vector<VirtualPlayedBlock> PlayedBlocks(int output_id) const;
  int OpenHandles() const;
  // Blocks accepted by every handle since the backend was made.
  uint64_t BlocksAccepted() const;
  // Output handles whose samples are being heard now (written, started and not paused).
  int PlayingOutputs() const;

  bool ListDevices(AudioDirection direction, std::vector<std::string>* names) override;
  int OpenPlayback(int device_id, const WaveFormat& format, BlockSink& sink,
                   std::unique_ptr<PlaybackStream>* stream) override;
  int OpenCapture(int device_id, const WaveFormat& format, BlockSink& sink,
                  std::unique_ptr<AudioCaptureStream>* stream) override;
  Mixer& mixer() override { return mixer_; }
  ModelMixer& model_mixer() { return mixer_; }
  Clock& clock() override { return clock_; }

  class OutputStream;
  class InputStream;

 private:
  struct OutputDevice;
  struct InputDevice;
  friend class OutputStream;
  friend class InputStream;

  void PumpLocked();
  int ResolveId(AudioDirection direction, int device_id) const;
  int CheckOpen(const VirtualDevice& device, const WaveFormat& format) const;
  // The output recording's frame index for a time heard, fixing the epoch and format first.
  int64_t RecordingIndex(OutputDevice& device, int64_t heard_ms, const WaveFormat& format);
  void MixFrame(OutputDevice& device, int64_t index, const WaveFormat& format,
                const uint8_t* frame);
  void LogPlayed(OutputDevice& device, const VirtualPlayedBlock& block);
  int16_t RecordedSampleAt(const OutputDevice& device, double heard_ms) const;
  void InputSamples(InputDevice& device, int64_t first_index, double first_ms, double step_ms,
                    std::span<int16_t> out);
  double Gaussian();
  void FlushFiles();
  void LoadInputFile(InputDevice& device);
  void PumpThreadMain(std::chrono::milliseconds period);

  Clock& clock_;
  Random& random_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<OutputDevice>> outputs_;
  std::vector<std::unique_ptr<InputDevice>> inputs_;
  std::vector<VirtualRoomPath> rooms_;
  std::string file_dir_;
  ModelMixer mixer_;
  int next_handle_ = 1;
  int open_handles_ = 0;
  uint64_t blocks_accepted_ = 0;

  std::thread pump_thread_;
  std::condition_variable pump_cv_;
  bool pump_stop_ = false;
};

}  // namespace kx
