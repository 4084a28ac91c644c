/*
 * Keeps a fixed-capacity array of formats in which only the first count_ entries are valid. Get
 * does the bounds check that Copy relies on, and its pointer refers into the array, so an Add
 * after Clear can overwrite what it shows.
 */
#include "engine/media/audio/playback/audio_format_list.h"

namespace morvelta {

int AudioFormatList::Find(const AudioFormatEntry& entry) const {
  for (int i = 0; i < count_; ++i) {
    const AudioFormatEntry& e = entries_[static_cast<size_t>(i)];
    if (e.rate_hz == entry.rate_hz && e.channels == entry.channels && e.bits == entry.bits &&
        e.tag == entry.tag) {
      return i;
    }
  }
  return -1;
}

// Duplicates are accepted; a caller that wants none has to ask Find first.
int AudioFormatList::Add(const AudioFormatEntry& entry) {
  if (count_ >= playback::kFormatListEntries) return -1;
  entries_[static_cast<size_t>(count_)] = entry;
  return count_++;
}

const AudioFormatEntry* AudioFormatList::Get(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

int AudioFormatList::Copy(int index, AudioFormatEntry* destination) const {
  const AudioFormatEntry* entry = Get(index);
  if (entry == nullptr || destination == nullptr) return -1;
  *destination = *entry;
  return 0;
}

}  // namespace morvelta
