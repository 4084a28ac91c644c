/*
 * Keeps the one process-wide table and hands out instance numbers counting up from 1, which leaves
 * 0 to mean unregistered in VideoRenderer; removing an absent number does nothing.
 */
#include "engine/media/video/render/renderer_table.h"

namespace morvelta {

RendererTable& RendererTable::Instance() {
  static RendererTable table;
  return table;
}

uintptr_t RendererTable::Add(VideoRenderer* renderer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uintptr_t instance = next_++;
  renderers_[instance] = renderer;
  return instance;
}

void RendererTable::Remove(uintptr_t instance) {
  std::lock_guard<std::mutex> lock(mutex_);
  renderers_.erase(instance);
}

}  // namespace morvelta
