/*
 * Fills gaps in playback with noise, drawn from a random table at first and from a learned buffer
 * once Learn has taken a block. Create must succeed before either source exists; until then
 * Generate writes zeros and Learn does nothing. Learn writes through write_index_ while Replay
 * reads through its own read_cursor_, so the two move independently over the same buffer.
 */
#include "engine/media/audio/vad/comfort_noise.h"

#include <algorithm>
#include <cmath>

namespace morvelta {
namespace {

constexpr int32_t kMinRateHz = 4000;
constexpr int32_t kMaxRateHz = 96000;

// The block must not be empty, which Learn checks first. The sum is 64-bit because two squares of
// -32768 already reach 2^31.
int32_t RootMeanSquare(std::span<const int16_t> block) {
  int64_t sum = 0;
  for (int16_t x : block) sum += int64_t{x} * x;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(sum) / block.size()));
}

int16_t Halve(int16_t x) { return static_cast<int16_t>(x / 2); }

}  // namespace

bool ComfortNoise::Create(int32_t rate_hz, int32_t buffer_ms) {
  if (rate_hz < kMinRateHz || rate_hz > kMaxRateHz) return false;
  const int32_t per_ms = rate_hz / 1000;
  const int32_t length = per_ms * std::clamp(buffer_ms, kMinBufferMs, kMaxBufferMs);
  // At 4000 Hz, 500 ms is only 2000 samples and is refused; at 8000 Hz it is 4000 and just passes.
  // This minimum also keeps the longest piece in Generate at 2000 samples or more, so its loop
  // advances.
  if (length < 2 * kReplayStartSpan) return false;
  table_.resize(kTableLength);
  for (int16_t& value : table_) value = static_cast<int16_t>(random_.Next() & 0x7FF);
  buffer_.assign(static_cast<size_t>(length), 0);
  amplitude_ = kStartAmplitude;
  write_index_ = 0;
  read_cursor_ = 0;
  smoothed_level_ = 0;
  learned_ = false;
  return true;
}

void ComfortNoise::GenerateFromTable(std::span<int16_t> out) {
  size_t position = random_.NextBelow(kTableLength);
  for (int16_t& sample : out) {
    // Table values are 0..2047, so even the top amplitude gives 2047 * 65535 >> 12 = 32751, which
    // fits 16 bits.
    sample = static_cast<int16_t>((table_[position] * amplitude_) >> 12);
    if (++position == table_.size()) position = 0;
  }
}

void ComfortNoise::Replay(std::span<int16_t> out) {
  const int32_t length = static_cast<int32_t>(buffer_.size());
  const int32_t n = static_cast<int32_t>(out.size());
  // Restarts near the beginning when fewer than n samples, or exactly n, lie ahead. Since n is at
  // most length - kReplayStartSpan, a restarted piece still ends inside the buffer.
  if (read_cursor_ >= length - n) {
    read_cursor_ = static_cast<int32_t>(random_.NextBelow(kReplayStartSpan));
  }
  std::copy_n(buffer_.begin() + read_cursor_, n, out.begin());
  read_cursor_ += n;
}

void ComfortNoise::Generate(std::span<int16_t> out) {
  if (buffer_.empty() || table_.empty()) {
    std::fill(out.begin(), out.end(), int16_t{0});
    return;
  }
  const size_t longest = buffer_.size() - kReplayStartSpan;
  while (!out.empty()) {
    // With 24000 learned samples the longest piece is 22000, so a request for 50000 becomes 22000,
    // 22000 and 6000, the last one through Replay.
    const size_t piece_size = learned_ ? std::min(out.size(), longest) : out.size();
    std::span<int16_t> piece = out.first(piece_size);
    if (!learned_) {
      GenerateFromTable(piece);
    } else if (out.size() > longest) {
      // A long request: whole replays from near the start, the rest from the cursor.
      const size_t start = random_.NextBelow(kReplayStartSpan);
      std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(start), piece_size, piece.begin());
    } else {
      Replay(piece);
    }
    piece.front() = Halve(piece.front());
    piece.back() = Halve(piece.back());
    out = out.subspan(piece_size);
  }
}

void ComfortNoise::Learn(std::span<const int16_t> block) {
  if (block.empty() || buffer_.empty() || table_.empty()) return;
  const int32_t length = static_cast<int32_t>(buffer_.size());
  // The index may rest at the buffer's end between calls, and wraps only here.
  if (write_index_ >= length) write_index_ = 0;
  smoothed_level_ = (RootMeanSquare(block) + smoothed_level_) / 2;
  if (!learned_) {
    // The first block lays table noise at its level over the whole buffer, so replays do not run
    // into the zeros left by Create.
    for (size_t i = 0; i < buffer_.size(); ++i) {
      buffer_[i] = static_cast<int16_t>((table_[i % table_.size()] * smoothed_level_) >> 12);
    }
    learned_ = true;
  }
  // A block that crosses the end is cut there and its tail dropped, not wrapped to the front.
  const int32_t n = std::min(static_cast<int32_t>(block.size()), length - write_index_);
  size_t position = 0;
  for (int32_t i = 0; i < n; ++i) {
    int16_t& old = buffer_[static_cast<size_t>(write_index_ + i)];
    const int32_t noise = (table_[position] * smoothed_level_) >> 13;
    // The weights are 10/16 new block, 5/16 old content and 1/16 noise: block 160, old 80 and
    // noise 16 give 2016 >> 4 = 126.
    old = static_cast<int16_t>((noise + 10 * block[static_cast<size_t>(i)] + 5 * old) >> 4);
    if (++position == table_.size()) position = 0;
  }
  // Soften the seam with what was there before the block.
  if (write_index_ != 0) {
    int16_t& p = buffer_[static_cast<size_t>(write_index_ - 1)];
    int16_t& q = buffer_[static_cast<size_t>(write_index_)];
    // Moves both neighbours a third of the way together: 90 and 30 become 70 and 50.
    const int32_t third = (p - q) / 3;
    p = static_cast<int16_t>(p - third);
    q = static_cast<int16_t>(q + third);
  } else {
    buffer_[0] = Halve(buffer_[0]);
  }
  write_index_ += n;
}

}  // namespace morvelta
