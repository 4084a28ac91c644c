#pragma once

// The process's live renderers by instance number: what a video panel holds in place of a
// pointer. Numbers are never reused, so a message that a panel forwards after its renderer was
// deleted finds nothing instead of freed memory.
//
// Threads: any. The table's lock is held while a found renderer is used (WithRenderer), so a
// renderer is never deleted in the middle of a window message; a renderer unregisters itself
// in its destructor, never while holding its own lock.

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace morvelta {

class VideoRenderer;

class RendererTable {
 public:
  static RendererTable& Instance();

  uintptr_t Add(VideoRenderer* renderer);
  void Remove(uintptr_t instance);

  // Calls `use(renderer)` under the table's lock and returns its answer, or `missing` when
  // the instance is not live.
  template <typename Use, typename Answer>
  Answer WithRenderer(uintptr_t instance, Answer missing, Use&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = renderers_.find(instance);
    if (it == renderers_.end()) return missing;
    return use(*it->second);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, VideoRenderer*> renderers_;
  uintptr_t next_ = 1;
};

}  // namespace morvelta
