#pragma once

// AudioFormatList: the output formats the chosen playback device took when ProbeFormats tried
// them: up to 128 entries, each starting as {960, 120, 8000, 1, 16, 49}. The second number
// (twice the block's duration in whole milliseconds) is read by nobody.
//
// Threads: owned by the playback node; used on the application's thread.

#include <array>
#include <cstdint>

#include "engine/media/audio/playback/playback_constants.h"

namespace morvelta {

struct AudioFormatEntry {
  uint32_t buffer_bytes = 960;
  uint32_t second = 120;
  uint32_t rate_hz = 8000;
  uint32_t channels = 1;
  uint32_t bits = 16;
  uint16_t tag = 49;

  friend bool operator==(const AudioFormatEntry&, const AudioFormatEntry&) = default;
};

class AudioFormatList {
 public:
  virtual ~AudioFormatList() = default;

  // The index of the first entry with the same rate, channels, bits and tag; -1 when none.
  virtual int Find(const AudioFormatEntry& entry) const;
  // The new entry's index; -1 when all 128 are held.
  virtual int Add(const AudioFormatEntry& entry);
  // Null outside 0..count-1.
  virtual const AudioFormatEntry* Get(int index) const;
  virtual void Clear() { count_ = 0; }
  // 0, or -1 for a bad index or a null destination.
  virtual int Copy(int index, AudioFormatEntry* destination) const;

  int count() const { return count_; }

 private:
  int count_ = 0;
  std::array<AudioFormatEntry, playback::kFormatListEntries> entries_{};
};

}  // namespace morvelta
