/*
 * Simulates sound devices against a clock. Stream operations, Pump and the pump thread all go
 * through PumpLocked, which brings the open streams up to the present: playback streams mix what
 * was heard since the last pump into their device's recording, then capture streams fill queued
 * blocks from a script, a file or silence, plus whatever room paths bring over from those
 * recordings. One mutex guards devices, streams and queues, and blocks are handed to their sinks
 * while it is held. With a file directory set, recordings are also written to disk as they settle.
 */
#include "platform/audio/virtual_audio_backend.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>

#include "platform/audio/output_volume.h"
#include "platform/audio/wave_block_queue.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/system_random.h"
#include "platform/sys/unique_fd.h"

namespace kx {
namespace {

// A recording stops growing here (about 25 minutes at 44.1 kHz stereo): a test backend, not
// a tape recorder. In file mode what is written out is dropped from memory.
constexpr int64_t kMaxRecordingFrames = int64_t{1} << 26;
// File mode keeps this much recording in memory behind what went to the file, for room paths.
constexpr int64_t kKeptRecordingMs = 10000;
constexpr size_t kMaxPlayedLog = 100000;
// SetInputFile refuses a file longer than this, while LoadInputFile cuts it to this length.
constexpr size_t kMaxInputFileBytes = size_t{64} << 20;

// Saturates instead of wrapping, since sums of several streams can leave the 16-bit range.
int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// One sample of a frame as a 16-bit value; stereo read as mono averages both channels.
int32_t ReadSample(const WaveFormat& format, const uint8_t* frame, int channel) {
  // Spreads 8 bits over the 16-bit range: 0 becomes -32768 and 255 becomes 32512. The way back, a
  // shift right by 8 plus 128, gives the same byte again.
  if (format.bits == 8) return (static_cast<int32_t>(frame[channel]) - 128) * 256;
  int16_t s;
  std::memcpy(&s, frame + 2 * channel, 2);
  return s;
}

// Mono goes unchanged to both channels of a stereo recording.
int32_t ReadChannel(const WaveFormat& from, const uint8_t* frame, int channel, int to_channels) {
  if (from.channels == to_channels) return ReadSample(from, frame, channel);
  if (from.channels == 2) return (ReadSample(from, frame, 0) + ReadSample(from, frame, 1)) / 2;
  return ReadSample(from, frame, 0);
}

void WriteFrame(const WaveFormat& format, int16_t sample, uint8_t* frame) {
  for (int c = 0; c < format.channels; ++c) {
    if (format.bits == 8) {
      frame[c] = static_cast<uint8_t>((sample >> 8) + 128);
    } else {
      std::memcpy(frame + 2 * c, &sample, 2);
    }
  }
}

// Empty entries are skipped, so "a,,b" gives two names. An unset or empty variable takes the
// fallback, but a lone "," gives no names at all, and with them a direction without devices.
std::vector<std::string> SplitNames(const char* text, const char* fallback) {
  std::vector<std::string> names;
  std::string all = text != nullptr && *text != '\0' ? text : fallback;
  size_t start = 0;
  while (start <= all.size()) {
    const size_t comma = all.find(',', start);
    const size_t end = comma == std::string::npos ? all.size() : comma;
    if (end > start) names.push_back(all.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// write may take fewer bytes than it was given, so the loop goes on from where the last call
// ended.
bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// What the streams of one output share. Frame numbers count from the start of the recording, not
// of the vector: the vector's first frame is number `dropped`, frames below `flushed` are final,
// and `dropped` never passes `flushed`. The first run fixes the format, and streams in another
// format are converted to it.
struct VirtualAudioBackend::OutputDevice {
  VirtualDevice config;
  std::optional<WaveFormat> format;  // of the recording
  int64_t epoch_ms = -1;             // when recording frame 0 was heard
  // Kept as 32-bit sums so that overlapping streams add up in full; clipping to 16 bits waits
  // until the samples are read or written out.
  std::vector<int32_t> recording;    // sums, interleaved; frame `dropped` first
  int64_t dropped = 0;
  int64_t flushed = 0;  // frames written to the file
  std::vector<VirtualPlayedBlock> played;
  // Not owned. Each stream takes itself out of this list in its destructor.
  std::vector<OutputStream*> streams;
  UniqueFd file;
};

struct VirtualAudioBackend::InputDevice {
  VirtualDevice config;
  VirtualInputScript script;
  std::vector<int16_t> file_samples;
  std::vector<InputStream*> streams;
};

// ---------------------------------------------------------------------------------------
// Playback

class VirtualAudioBackend::OutputStream final : public PlaybackStream {
 public:
  // Sample positions count from the open or the last Reset. A run is a stretch of playing without
  // a break, and positions within it are computed from its anchor rather than added up pump by
  // pump, so rounding does not build up.
  OutputStream(VirtualAudioBackend& backend, OutputDevice& device, const WaveFormat& format,
               BlockSink& sink, int handle)
      : backend_(backend), device_(device), format_(format), sink_(sink), handle_(handle) {}

  // Pumps first so that what was heard up to now reaches the recording, then returns the blocks
  // still queued. The stream must leave the device's list before the lock is released, or the next
  // pump would call a destroyed object. The backend has to outlive its streams, since this takes
  // its mutex.
  ~OutputStream() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    ResetLocked();
    auto& streams = device_.streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    --backend_.open_handles_;
  }

  int Write(WaveBlock& block) override {
    std::lock_guard lock(backend_.mutex_);
    // Must come before the block is queued: a run that has dried up is ended here, so a late block
    // starts a new run instead of counting as heard in the past.
    backend_.PumpLocked();
    const int limit = device_.config.blocks_before_refusal;
    // A negative limit never refuses. A limit of 3 takes three blocks and refuses the fourth, and
    // Reset does not start the count again.
    if (limit >= 0 && accepted_ >= limit) return kAudioError;
    ++accepted_;
    ++backend_.blocks_accepted_;
    if (queue_.empty()) head_start_ = written_;
    queue_.Push(block);
    written_ += format_.FramesIn(block.buffer_length);
    // The first sample is heard one device latency after the write: at 1000 ms with a latency of
    // 40 it is heard at 1040. A paused stream leaves the start to Restart, and a block without
    // frames starts no run.
    if (!running_ && !paused_ && written_ > position_) {
      StartRun(NowMs() + device_.config.latency_ms);
    }
    // A block without frames that has nothing unheard ahead of it is done at once, so its
    // BlockDone comes from inside Write.
    CompleteBlocks();
    return kAudioOk;
  }

  int Pause() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    // running_ stays as it is, which tells Restart whether a run was cut short or none had begun.
    paused_ = true;
    return kAudioOk;
  }

  int Restart() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    if (!paused_) return kAudioOk;
    paused_ = false;
    // The run needs a new anchor: with the old one, the time spent paused would count as heard.
    if (running_) {
      // A paused run goes on from where it stopped.
      StartRun(NowMs());
    } else if (written_ > position_) {
      StartRun(NowMs() + device_.config.latency_ms);
    }
    return kAudioOk;
  }

  int Reset() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    ResetLocked();
    return kAudioOk;
  }

  int64_t PositionSamples() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    return position_;
  }

  bool Playing() const { return running_ && !paused_; }

  void Advance(int64_t now_ms) {
    if (!running_ || paused_) return;
    // Negative while the latency still runs, which holds the position. At 44100 Hz, 10 ms past the
    // anchor puts the target 441 samples beyond the anchor position.
    const int64_t elapsed = now_ms - anchor_ms_;
    int64_t target = anchor_pos_ + (elapsed > 0 ? elapsed * format_.rate_hz / 1000 : 0);
    target = std::min(target, written_);
    if (target > position_) {
      // Hearing must precede CompleteBlocks, because it reads the samples from blocks still in the
      // queue and their owner may reuse them after BlockDone.
      Hear(position_, target);
      position_ = target;
    }
    CompleteBlocks();
    // The queue ran dry. The next Write starts a new run with its own latency, and the gap stays
    // silent in the recording unless another stream plays into it.
    if (position_ >= written_) running_ = false;
  }

 private:
  int64_t NowMs() const { return backend_.clock_.Now().count(); }

  // Ties a clock time, a sample position and a recording frame together; HeardMs and Hear convert
  // among the three from here. The first run on a device also begins its recording, through
  // RecordingIndex.
  void StartRun(int64_t heard_ms) {
    running_ = true;
    anchor_ms_ = heard_ms;
    anchor_pos_ = position_;
    anchor_index_ = backend_.RecordingIndex(device_, heard_ms, format_);
  }

  int64_t HeardMs(int64_t sample) const {
    return anchor_ms_ + (sample - anchor_pos_) * 1000 / static_cast<int64_t>(format_.rate_hz);
  }

  // Mixes samples [from, to) of the queue into the recording, logging each block whose first
  // sample is among them.
  void Hear(int64_t from, int64_t to) {
    const int64_t rate = format_.rate_hz;
    const int64_t rec_rate = device_.format->rate_hz;
    // Read when samples are heard, not when they are written, so a new volume also affects blocks
    // already queued. One value holds for the whole stretch heard by this pump.
    const uint32_t volume = backend_.OutputVolume().value_or(kFullOutputVolume);
    scratch_.resize(format_.block_align);
    int64_t end = head_start_;
    for (WaveBlock* block = queue_.front(); block != nullptr && end < to; block = block->next) {
      const int64_t start = end;
      end = start + format_.FramesIn(block->buffer_length);
      // Blocks without frames are passed over here and so do not appear in the played log.
      if (end == start || end <= from) continue;
      // Successive calls cover adjoining ranges, so a block's first sample falls into just one of
      // them and the block is logged once, even when it is heard over many pumps.
      if (start >= from) {
        backend_.LogPlayed(device_, {handle_, block->buffer_length, HeardMs(start)});
      }
      const int64_t lo = std::max(from, start);
      const int64_t hi = std::min(to, end);
      // The recording frames that fall on these samples (the nearest earlier sample when the
      // recording has another rate).
      const int64_t r_lo = anchor_index_ + ((lo - anchor_pos_) * rec_rate + rate - 1) / rate;
      // Both ends round up, so the end of one stretch is the start of the next and no recording
      // frame is mixed twice or left out, wherever the pumps fall. From 16000 Hz into 8000 Hz,
      // samples 0 to 2 fill frames 0 and 1 from samples 0 and 2; sample 3 alone fills none.
      const int64_t r_hi = anchor_index_ + ((hi - anchor_pos_) * rec_rate + rate - 1) / rate;
      for (int64_t r = r_lo; r < r_hi; ++r) {
        const int64_t p = anchor_pos_ + (r - anchor_index_) * rate / rec_rate;
        if (p < lo || p >= hi) continue;
        const uint8_t* src = block->data + (p - start) * format_.block_align;
        // Scaled in a scratch frame, so the owner's block keeps its samples.
        ApplyOutputVolume(format_, volume, src, scratch_.data(), scratch_.size());
        backend_.MixFrame(device_, r, format_, scratch_.data());
      }
    }
  }

  void CompleteBlocks() {
    while (!queue_.empty()) {
      const int64_t end = head_start_ + format_.FramesIn(queue_.front()->buffer_length);
      // A block is done once the position reaches its end: with 441 frames queued first, at
      // position 441.
      if (end > position_) break;
      WaveBlock* done = queue_.Pop();
      // The queue and head_start_ are brought up to date before the sink is told, because from
      // BlockDone on the block is its owner's again.
      head_start_ = end;
      sink_.BlockDone(*done);
    }
  }

  // The caller holds the mutex. paused_ is left alone, so blocks written to a paused stream after
  // a Reset still wait for Restart.
  void ResetLocked() {
    queue_.DrainTo([this](WaveBlock& block) { sink_.BlockDone(block); });
    written_ = position_ = head_start_ = 0;
    running_ = false;
  }

  VirtualAudioBackend& backend_;
  OutputDevice& device_;
  const WaveFormat format_;
  BlockSink& sink_;
  const int handle_;
  WaveBlockQueue queue_;
  // Samples queued so far, samples heard, and the sample at which the front block begins.
  // position_ never passes written_.
  int64_t written_ = 0;
  int64_t position_ = 0;
  int64_t head_start_ = 0;
  bool running_ = false;
  bool paused_ = false;
  int64_t anchor_ms_ = 0;
  int64_t anchor_pos_ = 0;
  int64_t anchor_index_ = 0;
  int accepted_ = 0;
  std::vector<uint8_t> scratch_;
};

// ---------------------------------------------------------------------------------------
// Capture

class VirtualAudioBackend::InputStream final : public AudioCaptureStream {
 public:
  // A block waits in queue_ until its samples are captured, then in pending_ until the device's
  // latency has passed, and then goes to the sink. captured_ counts samples over all runs of the
  // stream, whether or not a block was there to take them.
  InputStream(VirtualAudioBackend& backend, InputDevice& device, const WaveFormat& format,
              BlockSink& sink)
      : backend_(backend), device_(device), format_(format), sink_(sink) {}

  ~InputStream() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    ResetLocked();
    auto& streams = device_.streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    --backend_.open_handles_;
  }

  int AddBuffer(WaveBlock& block) override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    const int limit = device_.config.blocks_before_refusal;
    if (limit >= 0 && accepted_ >= limit) return kAudioError;
    ++accepted_;
    ++backend_.blocks_accepted_;
    // Samples that passed while no block was queued are lost: the new block begins at what the
    // pump above has just counted as captured.
    if (queue_.empty()) head_start_ = captured_;
    queue_.Push(block);
    return kAudioOk;
  }

  int Start() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    // A second Start must not move the anchor, or the samples since the first would be timed
    // wrongly.
    if (started_) return kAudioOk;
    started_ = true;
    anchor_ms_ = static_cast<double>(backend_.clock_.Now().count());
    // The count goes on from the previous run, so an input file continues where the last Stop left
    // it.
    anchor_cap_ = captured_;
    head_start_ = captured_;
    // On a later run this time lies before the run itself: a start at 5000 ms with 8000 samples
    // already captured at 8000 Hz writes 4000.000. Each Start replaces the file.
    if (!backend_.file_dir_.empty()) {
      // Where this run puts the handle's sample 0 on the clock, so that a reader can time
      // what the input file held: sample i is taken SampleMs(0) + i periods from then.
      std::ofstream(backend_.file_dir_ + "/" + device_.config.name + ".in.time")
          << std::fixed << std::setprecision(3) << SampleMs(0) << "\n";
    }
    return kAudioOk;
  }

  int Stop() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    StopLocked();
    return kAudioOk;
  }

  int Reset() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.PumpLocked();
    ResetLocked();
    return kAudioOk;
  }

  void Advance(int64_t now_ms) {
    if (started_) {
      const double elapsed = static_cast<double>(now_ms) - anchor_ms_;
      // Worked out from the anchor, so the pump rate does not affect the count. The 1e-9 keeps a
      // product that should be whole, but came out a hair below, from being floored one sample
      // short.
      const int64_t target =
          anchor_cap_ +
          (elapsed > 0 ? static_cast<int64_t>(std::floor(elapsed * format_.rate_hz / 1000.0 + 1e-9))
                       : 0);
      // Blocks are filled whole: 160 frames at 8000 Hz need 20 ms. Until then nothing is written
      // into the block, and the part captured so far exists just as captured_ minus head_start_.
      while (!queue_.empty()) {
        const int64_t frames = format_.FramesIn(queue_.front()->buffer_length);
        if (head_start_ + frames > target) break;
        Complete(frames);
      }
      if (target > captured_) captured_ = target;
      if (queue_.empty()) head_start_ = captured_;
    }
    Deliver(now_ms, /*all=*/false);
  }

 private:
  double SampleMs(int64_t index) const {
    return anchor_ms_ + static_cast<double>(index - anchor_cap_) * 1000.0 / format_.rate_hz;
  }

  // Records `frames` samples into the head block and moves it to the blocks awaiting
  // delivery.
  void Complete(int64_t frames) {
    // The queue must not be empty, and `frames` must not exceed what the front block holds.
    // Advance passes the block's full length, StopLocked what was captured of it.
    WaveBlock* block = queue_.front();
    samples_.resize(static_cast<size_t>(frames));
    backend_.InputSamples(device_, head_start_, SampleMs(head_start_), 1000.0 / format_.rate_hz,
                          samples_);
    for (int64_t i = 0; i < frames; ++i) {
      WriteFrame(format_, samples_[static_cast<size_t>(i)], block->data + i * format_.block_align);
    }
    block->bytes_recorded.store(static_cast<uint32_t>(frames * format_.block_align),
                                std::memory_order_relaxed);
    // The stamp is the time of the last sample, rounded down: 160 frames at 8000 Hz beginning at
    // 1000 ms end with sample 159 at 1019.875, stamped 1019. A block without frames takes the time
    // at which it would have begun.
    const int64_t last = head_start_ + frames - 1;
    block->capture_ms.store(static_cast<uint32_t>(static_cast<int64_t>(
                                std::floor(SampleMs(frames > 0 ? last : head_start_)))),
                            std::memory_order_relaxed);
    queue_.Pop();
    head_start_ += frames;
    pending_.Push(*block);
  }

  void Deliver(int64_t now_ms, bool all) {
    while (WaveBlock* block = pending_.front()) {
      const int64_t due =
          int64_t{block->capture_ms.load(std::memory_order_relaxed)} + device_.config.latency_ms;
      // Blocks wait in capture order, so the first one not yet due holds back the rest. A block
      // stamped 1019 on a device with latency 30 goes out at the first pump at or after 1049.
      if (!all && due > now_ms) break;
      sink_.BlockDone(*pending_.Pop());
    }
  }

  // Callers pump first, so captured_ is current. If 50 of a block's 160 frames were captured, the
  // block comes back with those 50, while blocks without samples stay queued.
  void StopLocked() {
    if (started_) {
      started_ = false;
      if (!queue_.empty() && captured_ > head_start_) Complete(captured_ - head_start_);
      // Blocks still queued then begin with the first sample of the next run.
      head_start_ = captured_;
    }
    // What was recorded comes back now, whatever the device's latency.
    Deliver(0, /*all=*/true);
  }

  void ResetLocked() {
    // Stopping first returns the recorded blocks ahead of the empty ones, which keeps the order in
    // which they were queued.
    StopLocked();
    queue_.DrainTo([this](WaveBlock& block) { sink_.BlockDone(block); });
  }

  VirtualAudioBackend& backend_;
  InputDevice& device_;
  const WaveFormat format_;
  BlockSink& sink_;
  WaveBlockQueue queue_;
  WaveBlockQueue pending_;  // recorded, waiting for the device's latency
  bool started_ = false;
  int64_t captured_ = 0;
  int64_t head_start_ = 0;
  double anchor_ms_ = 0;
  int64_t anchor_cap_ = 0;
  int accepted_ = 0;
  std::vector<int16_t> samples_;
};

// ---------------------------------------------------------------------------------------
// The backend

VirtualAudioBackend::VirtualAudioBackend(Clock& clock, Random& random)
    : clock_(clock), random_(random) {
  SetDevices(AudioDirection::kCapture, {VirtualDevice("mic")});
  SetDevices(AudioDirection::kPlayback, {VirtualDevice("speaker")});
}

VirtualAudioBackend::~VirtualAudioBackend() {
  // Must come before the lock: the pump thread needs the mutex to see the stop flag, so joining it
  // with the mutex held would hang.
  StopPumpThread();
  std::lock_guard lock(mutex_);
  FlushFiles();
}

// Configures the backend from comma-separated device names and an optional directory for sound
// files, and drives it from the system clock. The pump thread is started last, when devices and
// directory are in place.
std::unique_ptr<VirtualAudioBackend> VirtualAudioBackend::FromEnvironment() {
  auto backend = std::make_unique<VirtualAudioBackend>(SystemClock::Get(), SystemRandom::Get());
  std::vector<VirtualDevice> inputs;
  for (std::string& name : SplitNames(std::getenv("MORVELTA_AUDIO_INPUTS"), "mic")) {
    inputs.emplace_back(std::move(name));
  }
  std::vector<VirtualDevice> outputs;
  for (std::string& name : SplitNames(std::getenv("MORVELTA_AUDIO_OUTPUTS"), "speaker")) {
    outputs.emplace_back(std::move(name));
  }
  backend->SetDevices(AudioDirection::kCapture, std::move(inputs));
  backend->SetDevices(AudioDirection::kPlayback, std::move(outputs));
  if (const char* dir = std::getenv("MORVELTA_AUDIO_DIR"); dir != nullptr && *dir != '\0') {
    backend->SetFileDirectory(dir);
  }
  backend->StartPumpThread(std::chrono::milliseconds(2));
  return backend;
}

bool VirtualAudioBackend::SetDevices(AudioDirection direction, std::vector<VirtualDevice> devices) {
  std::lock_guard lock(mutex_);
  // Open streams hold references to the device objects that would be destroyed here. Replacing
  // devices also discards their recordings, scripts and input samples, while room paths stay and
  // apply to the new devices by index.
  if (open_handles_ != 0) return false;
  if (direction == AudioDirection::kPlayback) {
    outputs_.clear();
    for (VirtualDevice& d : devices) {
      auto device = std::make_unique<OutputDevice>();
      device->config = std::move(d);
      outputs_.push_back(std::move(device));
    }
  } else {
    inputs_.clear();
    for (VirtualDevice& d : devices) {
      auto device = std::make_unique<InputDevice>();
      device->config = std::move(d);
      inputs_.push_back(std::move(device));
    }
  }
  return true;
}

void VirtualAudioBackend::SetInputScript(int input_id, VirtualInputScript script) {
  std::lock_guard lock(mutex_);
  // An unknown index is ignored without notice, and -1 does not stand for the default device here.
  if (input_id < 0 || input_id >= static_cast<int>(inputs_.size())) return;
  inputs_[static_cast<size_t>(input_id)]->script = std::move(script);
}

bool VirtualAudioBackend::SetInputFile(int input_id, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes;
  char chunk[65536];
  // The last read usually comes up short and fails, yet its bytes count: a file of 100000 bytes
  // arrives as 65536 and then 34464, and the next read gets nothing and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kMaxInputFileBytes) return false;
  }
  // The file is raw 16-bit mono in the machine's byte order; an odd last byte is dropped. Reading
  // is finished before the lock is taken, so a slow disk does not hold up the pump.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  std::lock_guard lock(mutex_);
  if (input_id < 0 || input_id >= static_cast<int>(inputs_.size())) return false;
  inputs_[static_cast<size_t>(input_id)]->file_samples = std::move(samples);
  return true;
}

void VirtualAudioBackend::AddRoomPath(const VirtualRoomPath& path) {
  std::lock_guard lock(mutex_);
  rooms_.push_back(path);
}

// An output's file is opened when its recording begins, so a directory set after that gives the
// output no file.
void VirtualAudioBackend::SetFileDirectory(std::string dir) {
  std::lock_guard lock(mutex_);
  file_dir_ = std::move(dir);
}

// Runs at each OpenCapture, so a file replaced between opens is picked up. With a directory set, a
// missing file leaves the input without file samples, even those from SetInputFile; without a
// directory, those stay.
void VirtualAudioBackend::LoadInputFile(InputDevice& device) {
  if (file_dir_.empty()) return;
  const std::string path = file_dir_ + "/" + device.config.name + ".in.raw";
  device.file_samples.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kMaxInputFileBytes) bytes.resize(kMaxInputFileBytes);
  device.file_samples.resize(bytes.size() / 2);
  std::memcpy(device.file_samples.data(), bytes.data(), device.file_samples.size() * 2);
}

bool VirtualAudioBackend::ListDevices(AudioDirection direction, std::vector<std::string>* names) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  if (direction == AudioDirection::kPlayback) {
    for (const auto& d : outputs_) found.push_back(d->config.name);
  } else {
    for (const auto& d : inputs_) found.push_back(d->config.name);
  }
  if (found.empty()) return false;
  *names = std::move(found);
  return true;
}

// Turns an identifier into an index, with -1 as the result for no such device. With two devices,
// the default (-1) gives 0, 1 gives 1, and 2 gives -1.
int VirtualAudioBackend::ResolveId(AudioDirection direction, int device_id) const {
  const int count =
      static_cast<int>(direction == AudioDirection::kPlayback ? outputs_.size() : inputs_.size());
  if (count == 0 || device_id < kDefaultAudioDevice || device_id >= count) return -1;
  return device_id == kDefaultAudioDevice ? 0 : device_id;
}

int VirtualAudioBackend::CheckOpen(const VirtualDevice& device, const WaveFormat& format) const {
  if (device.refuse_open) return kAudioAllocated;
  if (!format.IsUsablePcm()) return kAudioBadFormat;
  // An empty rate list accepts each usable format.
  if (!device.rates.empty() &&
      std::find(device.rates.begin(), device.rates.end(), format.rate_hz) == device.rates.end()) {
    return kAudioBadFormat;
  }
  return kAudioOk;
}

int VirtualAudioBackend::OpenPlayback(int device_id, const WaveFormat& format, BlockSink& sink,
                                      std::unique_ptr<PlaybackStream>* stream) {
  std::lock_guard lock(mutex_);
  PumpLocked();
  const int id = ResolveId(AudioDirection::kPlayback, device_id);
  if (id < 0) return kAudioBadDeviceId;
  OutputDevice& device = *outputs_[static_cast<size_t>(id)];
  if (const int check = CheckOpen(device.config, format); check != kAudioOk) return check;
  // The handle number marks this stream's entries in the played log, where streams of the same
  // device are mixed together.
  auto opened = std::make_unique<OutputStream>(*this, device, format, sink, next_handle_++);
  device.streams.push_back(opened.get());
  ++open_handles_;
  *stream = std::move(opened);
  // The pump thread sleeps without a timeout while no handle is open, so it has to be woken here.
  pump_cv_.notify_all();
  return kAudioOk;
}

int VirtualAudioBackend::OpenCapture(int device_id, const WaveFormat& format, BlockSink& sink,
                                     std::unique_ptr<AudioCaptureStream>* stream) {
  std::lock_guard lock(mutex_);
  PumpLocked();
  const int id = ResolveId(AudioDirection::kCapture, device_id);
  if (id < 0) return kAudioBadDeviceId;
  InputDevice& device = *inputs_[static_cast<size_t>(id)];
  if (const int check = CheckOpen(device.config, format); check != kAudioOk) return check;
  LoadInputFile(device);
  auto opened = std::make_unique<InputStream>(*this, device, format, sink);
  device.streams.push_back(opened.get());
  ++open_handles_;
  *stream = std::move(opened);
  pump_cv_.notify_all();
  return kAudioOk;
}

void VirtualAudioBackend::Pump() {
  std::lock_guard lock(mutex_);
  PumpLocked();
}

// The caller holds the mutex. The clock is read once for all streams, so they move to the same
// instant; pumping again at that instant adds no samples.
void VirtualAudioBackend::PumpLocked() {
  const int64_t now = clock_.Now().count();
  // Outputs first: a room path reads what the loudspeaker played up to now.
  for (auto& device : outputs_) {
    for (OutputStream* stream : device->streams) stream->Advance(now);
  }
  for (auto& device : inputs_) {
    for (InputStream* stream : device->streams) stream->Advance(now);
  }
  if (!file_dir_.empty()) FlushFiles();
}

int64_t VirtualAudioBackend::RecordingIndex(OutputDevice& device, int64_t heard_ms,
                                            const WaveFormat& format) {
  // The first run on a device sets its recording's format and start time; later runs are placed by
  // the clock relative to that start, so streams that sounded together overlap in the recording.
  // With a start at 1000 ms and 8000 Hz, a run heard from 1250 begins at frame 2000.
  if (!device.format) device.format = format;
  if (device.epoch_ms < 0) {
    device.epoch_ms = heard_ms;
    if (!file_dir_.empty()) {
      const std::string base = file_dir_ + "/" + device.config.name;
      device.file.reset(
          ::open((base + ".out.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      std::ofstream(base + ".out.time") << heard_ms << "\n";
    }
  }
  const int64_t rate = device.format->rate_hz;
  const int64_t offset = heard_ms - device.epoch_ms;
  // Rounded to the nearest frame.
  return (offset * rate + (offset >= 0 ? 500 : -500)) / 1000;
}

void VirtualAudioBackend::MixFrame(OutputDevice& device, int64_t index, const WaveFormat& format,
                                   const uint8_t* frame) {
  // Frames already in the file can no longer change. As flushed starts at 0, this also turns away
  // negative indices, from a run heard before the recording's start.
  if (index < device.flushed || index < device.dropped || index >= kMaxRecordingFrames) return;
  const WaveFormat& rec = *device.format;
  const size_t channels = rec.channels;
  const size_t at = static_cast<size_t>(index - device.dropped) * channels;
  // Growing with zeros leaves silence in any gap since the last frame mixed.
  if (device.recording.size() < at + channels) device.recording.resize(at + channels, 0);
  for (size_t c = 0; c < channels; ++c) {
    device.recording[at + c] +=
        ReadChannel(format, frame, static_cast<int>(c), static_cast<int>(channels));
  }
}

void VirtualAudioBackend::LogPlayed(OutputDevice& device, const VirtualPlayedBlock& block) {
  if (device.played.size() >= kMaxPlayedLog) {
    // Drops the older half at once, so the costly erase at the front comes once in 50000 blocks
    // when the log is full, not with each one.
    device.played.erase(device.played.begin(),
                        device.played.begin() + static_cast<std::ptrdiff_t>(kMaxPlayedLog / 2));
  }
  device.played.push_back(block);
}

// Takes the nearest frame: 0.3 ms into an 8000 Hz recording is position 2.4, so frame 2. Times
// before the recording, past its end or already dropped from memory read as silence. Channels are
// clipped singly, as they would be written out, and then averaged.
int16_t VirtualAudioBackend::RecordedSampleAt(const OutputDevice& device, double heard_ms) const {
  if (device.epoch_ms < 0 || !device.format) return 0;
  const double position =
      (heard_ms - static_cast<double>(device.epoch_ms)) * device.format->rate_hz / 1000.0;
  const int64_t index = static_cast<int64_t>(std::floor(position + 0.5));
  const int64_t local = index - device.dropped;
  const size_t channels = device.format->channels;
  if (local < 0 || static_cast<size_t>(local + 1) * channels > device.recording.size()) return 0;
  int64_t sum = 0;
  for (size_t c = 0; c < channels; ++c) {
    sum += Clip16(device.recording[static_cast<size_t>(local) * channels + c]);
  }
  return Clip16(sum / static_cast<int64_t>(channels));
}

double VirtualAudioBackend::Gaussian() {
  // Box-Muller on two uniform draws in (0, 1].
  const double u1 = (static_cast<double>(random_.Next()) + 1.0) / 4294967296.0;
  // u1 has the + 1 because the logarithm of 0 is infinite; the cosine takes a u2 of 0 without
  // trouble.
  const double u2 = static_cast<double>(random_.Next()) / 4294967296.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

void VirtualAudioBackend::InputSamples(InputDevice& device, int64_t first_index, double first_ms,
                                       double step_ms, std::span<int16_t> out) {
  // Silence is the ground for whatever follows, and stays wherever a script leaves samples
  // unwritten.
  std::fill(out.begin(), out.end(), int16_t{0});
  // A script takes precedence over file samples. It runs with the backend's mutex held, so it must
  // not call the backend.
  if (device.script) {
    device.script(first_ms, step_ms, out);
  } else if (!device.file_samples.empty()) {
    const auto length = static_cast<int64_t>(device.file_samples.size());
    // The file repeats without end: with 8000 samples in it, capture sample 8001 is file sample 1.
    // One file sample serves one captured sample, whatever rate the stream was opened with.
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] =
          device
              .file_samples[static_cast<size_t>((first_index + static_cast<int64_t>(i)) % length)];
    }
  }
  // Room paths name inputs by index, so the device's index is looked up by its address.
  const int input_id =
      static_cast<int>(std::find_if(inputs_.begin(), inputs_.end(),
                                    [&](const auto& d) { return d.get() == &device; }) -
                       inputs_.begin());
  for (const VirtualRoomPath& room : rooms_) {
    // Paths survive SetDevices, so one may name an output that no longer exists; it is skipped.
    if (room.input_id != input_id || room.output_id < 0 ||
        room.output_id >= static_cast<int>(outputs_.size())) {
      continue;
    }
    const OutputDevice& from = *outputs_[static_cast<size_t>(room.output_id)];
    for (size_t i = 0; i < out.size(); ++i) {
      // The microphone hears the loudspeaker delay_ms late: with a delay of 20, a sample taken at
      // 1050 ms reads what was played at 1030. Each path adds to the result of those before it,
      // clipped to 16 bits in between.
      const double t = first_ms + static_cast<double>(i) * step_ms - room.delay_ms;
      double v = out[i] + room.gain * RecordedSampleAt(from, t);
      if (room.noise_rms > 0) v += room.noise_rms * Gaussian();
      out[i] = Clip16(std::llround(v));
    }
  }
}

void VirtualAudioBackend::FlushFiles() {
  const int64_t now = clock_.Now().count();
  for (auto& device_ptr : outputs_) {
    OutputDevice& device = *device_ptr;
    // Outputs without an open file keep their whole recording in memory, up to
    // kMaxRecordingFrames.
    if (!device.file.valid() || !device.format) continue;
    const WaveFormat& rec = *device.format;
    const size_t channels = rec.channels;
    const int64_t available =
        device.dropped + static_cast<int64_t>(device.recording.size() / channels);
    // Frames heard before now can no longer change; a new run is heard from now on.
    const int64_t settled =
        std::min(available, (now - device.epoch_ms) * static_cast<int64_t>(rec.rate_hz) / 1000 - 1);
    if (settled > device.flushed) {
      std::vector<uint8_t> bytes(static_cast<size_t>(settled - device.flushed) * rec.block_align);
      for (int64_t r = device.flushed; r < settled; ++r) {
        uint8_t* frame = bytes.data() + static_cast<size_t>(r - device.flushed) * rec.block_align;
        for (size_t c = 0; c < channels; ++c) {
          const int16_t s =
              Clip16(device.recording[static_cast<size_t>(r - device.dropped) * channels + c]);
          if (rec.bits == 8) {
            frame[c] = static_cast<uint8_t>((s >> 8) + 128);
          } else {
            std::memcpy(frame + 2 * c, &s, 2);
          }
        }
      }
      WriteAll(device.file.get(), bytes.data(), bytes.size());
      // From here on MixFrame turns these frames away.
      device.flushed = settled;
    }
    // Keep what room paths may still read.
    const int64_t keep_from =
        device.flushed - kKeptRecordingMs * static_cast<int64_t>(rec.rate_hz) / 1000;
    // Waits for more than a second's worth before erasing, so the vector is not shifted at each
    // pump. At 8000 Hz, between 80000 and 88000 written frames stay in memory once that many
    // exist.
    if (keep_from - device.dropped > static_cast<int64_t>(rec.rate_hz)) {
      device.recording.erase(
          device.recording.begin(),
          device.recording.begin() + static_cast<std::ptrdiff_t>((keep_from - device.dropped) *
                                                                 static_cast<int64_t>(channels)));
      device.dropped = keep_from;
    }
  }
}

bool VirtualAudioBackend::StartPumpThread(std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  if (pump_thread_.joinable()) return false;
  // Lets the pump be started again after StopPumpThread.
  pump_stop_ = false;
  try {
    // The new thread begins by taking the mutex held here, so it does no work until this call
    // returns.
    pump_thread_ = std::thread(&VirtualAudioBackend::PumpThreadMain, this, period);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void VirtualAudioBackend::StopPumpThread() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the pump thread cannot miss it between testing the flag and
    // going to sleep. The mutex is released before the join, because the thread needs it to leave
    // its wait.
    pump_stop_ = true;
  }
  pump_cv_.notify_all();
  if (pump_thread_.joinable()) pump_thread_.join();
}

void VirtualAudioBackend::PumpThreadMain(std::chrono::milliseconds period) {
  // The stand-in for the sound card: a measurement of the engine tells it apart by the name.
  pthread_setname_np(pthread_self(), "kx-sound-pump");
  std::unique_lock lock(mutex_);
  while (!pump_stop_) {
    if (open_handles_ == 0) {
      // With no handle open there is nothing to move, so the thread waits for an open or a stop
      // instead of waking each period.
      pump_cv_.wait(lock, [&] { return pump_stop_ || open_handles_ != 0; });
      continue;
    }
    PumpLocked();
    // The wait releases the mutex, which gives stream operations their turn. A notification from
    // an open does not cut the period short, as just the stop flag ends this wait early.
    pump_cv_.wait_for(lock, period, [&] { return pump_stop_; });
  }
}

// Gives the part of the recording still in memory, as of the last pump; it does not pump itself.
// The first byte belongs to the time RecordingStartMs returns, which in file mode moves on as old
// frames are dropped.
std::vector<uint8_t> VirtualAudioBackend::Recording(int output_id) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> bytes;
  if (output_id < 0 || output_id >= static_cast<int>(outputs_.size())) return bytes;
  const OutputDevice& device = *outputs_[static_cast<size_t>(output_id)];
  if (!device.format) return bytes;
  const WaveFormat& rec = *device.format;
  const size_t sample_bytes = rec.bits == 8 ? 1 : 2;
  bytes.resize(device.recording.size() * sample_bytes);
  for (size_t i = 0; i < device.recording.size(); ++i) {
    const int16_t s = Clip16(device.recording[i]);
    if (sample_bytes == 1) {
      bytes[i] = static_cast<uint8_t>((s >> 8) + 128);
    } else {
      std::memcpy(bytes.data() + 2 * i, &s, 2);
    }
  }
  return bytes;
}

std::optional<WaveFormat> VirtualAudioBackend::RecordingFormat(int output_id) const {
  std::lock_guard lock(mutex_);
  if (output_id < 0 || output_id >= static_cast<int>(outputs_.size())) return std::nullopt;
  return outputs_[static_cast<size_t>(output_id)]->format;
}

int64_t VirtualAudioBackend::RecordingStartMs(int output_id) const {
  std::lock_guard lock(mutex_);
  if (output_id < 0 || output_id >= static_cast<int>(outputs_.size())) return -1;
  const OutputDevice& device = *outputs_[static_cast<size_t>(output_id)];
  if (device.epoch_ms < 0 || !device.format) return -1;
  // The time of the first frame still in memory: with a start at 1000 ms and 80000 frames dropped
  // at 8000 Hz, 11000.
  return device.epoch_ms + device.dropped * 1000 / device.format->rate_hz;
}

std::vector<VirtualPlayedBlock> VirtualAudioBackend::PlayedBlocks(int output_id) const {
  std::lock_guard lock(mutex_);
  if (output_id < 0 || output_id >= static_cast<int>(outputs_.size())) return {};
  return outputs_[static_cast<size_t>(output_id)]->played;
}

int VirtualAudioBackend::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return open_handles_;
}

// Playback and capture blocks are counted together; refused ones are not.
uint64_t VirtualAudioBackend::BlocksAccepted() const {
  std::lock_guard lock(mutex_);
  return blocks_accepted_;
}

int VirtualAudioBackend::PlayingOutputs() const {
  std::lock_guard lock(mutex_);
  int playing = 0;
  for (const auto& device : outputs_) {
    // Counts streams, not devices, as the last pump left them. A stream still waiting out its
    // latency counts as playing.
    for (const OutputStream* stream : device->streams) playing += stream->Playing() ? 1 : 0;
  }
  return playing;
}

}  // namespace kx
