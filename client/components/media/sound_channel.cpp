/*
 * Plays one sound at a time by handing requests from callers to a worker thread. Play puts a sound
 * in the single slot next_ and waits; Run takes it, ends the sound playing, starts the new one and
 * publishes the result. One mutex guards the requests and results, and one condition variable
 * announces changes in both directions. Rising serials let a waiting Play tell its own sound from
 * a later one. The Worker object lives on the thread's stack, so the device handle and its blocks
 * stay with that thread.
 */
#include "client/components/media/sound_channel.h"

#include <algorithm>

#include "client/components/media/wave_image.h"
#include "platform/audio/wave_block.h"
#include "platform/audio/wave_out.h"

namespace brisvane {
namespace {

// Blocks of a tenth of a second; a loop keeps two rounds queued so that the device never runs
// dry while a block that came back is queued again.
constexpr uint32_t kBlocksPerSecond = 10;
constexpr int kLoopRounds = 2;

}  // namespace

struct SoundChannel::Sound {
  std::vector<uint8_t> samples;
  kx::WaveFormat format;
  bool loop = false;
  // Given out by Play under the lock, starting at 1, so 0 can stand for no sound.
  uint64_t serial = 0;
};

// The worker's wave handle and the blocks of the sound it plays.
class SoundChannel::Worker {
 public:
  explicit Worker(SoundChannel& channel) : channel_(channel), out_(channel.backend_) {}

  bool playing() const { return sound_ != nullptr; }
  uint64_t serial() const { return sound_ != nullptr ? sound_->serial : 0; }

  bool Start(std::unique_ptr<Sound> sound) {
    sound_ = std::move(sound);
    if (out_.Open(channel_.device_id_, sound_->format, nullptr,
                  [this](kx::WaveBlock&) { channel_.Returned(); }) != kx::kAudioOk) {
      sound_.reset();
      return false;
    }
    const kx::WaveFormat& format = sound_->format;
    // A tenth of a second rounded down to whole frames, and at least one frame. At 22050 bytes per
    // second with 2-byte frames, 2205 becomes 2204.
    const size_t block_bytes =
        std::max<size_t>(format.block_align, format.bytes_per_second / kBlocksPerSecond /
                                                 format.block_align * format.block_align);
    const size_t total = sound_->samples.size();
    const int rounds = sound_->loop ? kLoopRounds : 1;
    for (int round = 0; round < rounds; ++round) {
      // The last block of a round takes the rest: 5000 bytes in blocks of 2204 give 2204, 2204 and
      // 592. A loop makes six such blocks, both rounds pointing into the same samples.
      for (size_t at = 0; at < total; at += block_bytes) {
        auto block = std::make_unique<kx::WaveBlock>();
        block->data = sound_->samples.data() + at;
        block->buffer_length = static_cast<uint32_t>(std::min(block_bytes, total - at));
        out_.Prepare(*block);
        blocks_.push_back(std::move(block));
      }
    }
    oldest_ = 0;
    for (auto& block : blocks_) {
      if (out_.Write(*block) != kx::kAudioOk) {
        End();
        return false;
      }
    }
    return true;
  }

  // Blocks came back: a loop queues them again in order; a sound played to its end ends.
  // False once the sound has ended.
  bool TakeReturned() {
    if (sound_ == nullptr) return false;
    if (!sound_->loop) {
      const bool all = std::all_of(blocks_.begin(), blocks_.end(),
                                   [](const auto& b) { return b->Has(kx::WaveBlock::kDone); });
      if (all) End();
      return !all;
    }
    // blocks_ serves as a ring with oldest_ at the block queued longest ago. Stopping at the first
    // block still out keeps the sound's order.
    while (blocks_[oldest_]->Has(kx::WaveBlock::kDone)) {
      if (out_.Write(*blocks_[oldest_]) != kx::kAudioOk) {
        End();
        return false;
      }
      oldest_ = (oldest_ + 1) % blocks_.size();
    }
    return true;
  }

  void End() {
    // The device closes first, because it may still hold blocks, and the blocks point into the
    // sound's samples. Freeing in another order would leave it reading freed memory.
    out_.Close();
    blocks_.clear();
    sound_.reset();
  }

 private:
  SoundChannel& channel_;
  kx::WaveOut out_;
  std::unique_ptr<Sound> sound_;
  std::vector<std::unique_ptr<kx::WaveBlock>> blocks_;
  size_t oldest_ = 0;
};

SoundChannel::SoundChannel(kx::AudioBackend& backend, int device_id)
    : backend_(backend), device_id_(device_id) {}

SoundChannel::~SoundChannel() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    quit_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

SoundChannel& SoundChannel::Default() {
  static SoundChannel channel(kx::AudioBackend::Default());
  return channel;
}

void SoundChannel::EnsureWorker() {
  // Called with mutex_ held. The thread starts with the first readable sound, and Stop takes a
  // thread that is not joinable to mean there is nothing to stop.
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
}

bool SoundChannel::Play(std::span<const uint8_t> image, bool loop, bool wait) {
  WaveImage wave;
  if (!ReadWaveImage(image, &wave)) {
    // An image that cannot be read still silences the current sound.
    Stop();
    return false;
  }
  auto sound = std::make_unique<Sound>();
  sound->samples.assign(wave.samples.begin(), wave.samples.end());
  sound->format = wave.format;
  sound->loop = loop;
  std::unique_lock lock(mutex_);
  const uint64_t serial = ++asked_;
  sound->serial = serial;
  next_ = std::move(sound);
  // A stop not yet taken can be dropped, as the worker ends the playing sound anyway before it
  // starts the new one.
  stop_asked_ = false;
  EnsureWorker();
  changed_.notify_all();
  // The test is "at least", so a replaced request wakes too: if sound 6 takes the slot from sound
  // 5, started_ jumps to 6, and the Play of 5 returns false.
  changed_.wait(lock, [&] { return started_ >= serial; });
  // A later Play or a Stop may have taken its place before it started.
  if (started_ != serial || !start_ok_) return false;
  if (wait && !loop) changed_.wait(lock, [&] { return ended_ >= serial; });
  return true;
}

void SoundChannel::Stop() {
  std::lock_guard lock(mutex_);
  if (!worker_.joinable()) return;
  if (next_) {
    // Never started: its Play returns now.
    started_ = ended_ = next_->serial;
    start_ok_ = false;
    next_.reset();
  }
  stop_asked_ = true;
  changed_.notify_all();
}

bool SoundChannel::Playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void SoundChannel::Returned() {
  {
    std::lock_guard lock(mutex_);
    // One flag can stand for several blocks, because TakeReturned looks at the blocks themselves.
    returned_ = true;
  }
  changed_.notify_all();
}

void SoundChannel::Run() {
  Worker worker(*this);
  // Marks the sounds up to `serial` ended.
  const auto ended = [this](uint64_t serial) {
    std::lock_guard lock(mutex_);
    // Stop may already have marked a later, never started sound as ended; the maximum keeps this
    // from going back.
    ended_ = std::max(ended_, serial);
    playing_ = false;
    changed_.notify_all();
  };
  for (;;) {
    std::unique_ptr<Sound> next;
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || next_ || stop_asked_ || returned_; });
      if (quit_) break;
      // All requests are taken at once and the lock is let go before the device is touched, since
      // a block coming back calls Returned, which needs the same mutex.
      next = std::move(next_);
      stop = stop_asked_;
      stop_asked_ = false;
      returned_ = false;
    }
    if ((stop || next) && worker.playing()) {
      const uint64_t serial = worker.serial();
      worker.End();
      ended(serial);
    }
    if (next) {
      const uint64_t serial = next->serial;
      const bool ok = worker.Start(std::move(next));
      std::lock_guard lock(mutex_);
      started_ = serial;
      start_ok_ = ok;
      playing_ = ok;
      // A failed start also counts as ended, so nobody waits for its end.
      if (!ok) ended_ = std::max(ended_, serial);
      changed_.notify_all();
    } else if (worker.playing()) {
      const uint64_t serial = worker.serial();
      if (!worker.TakeReturned()) ended(serial);
    }
  }
  // With nothing playing the serial is 0, which leaves ended_ as it is; otherwise this releases a
  // Play still waiting for the end.
  const uint64_t serial = worker.serial();
  worker.End();
  ended(serial);
}

}  // namespace brisvane
