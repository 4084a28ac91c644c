/*
 * Hands out sink ids and keeps detached sinks alive until the engine's release lets them be
 * destroyed together.
 */
#include "client/components/videopanel/render_sink_pool.h"

#include "client/components/core/icore.h"

namespace brisvane {

RenderSinkPool& RenderSinkPool::Instance() {
  static RenderSinkPool pool;
  return pool;
}

uintptr_t RenderSinkPool::NextId() {
  std::lock_guard lock(mutex_);
  // Incremented before use, so the first id is 1.
  return ++last_id_;
}

void RenderSinkPool::Keep(std::unique_ptr<RenderSink> sink) {
  if (!sink) return;
  // Detached before the pool's lock is taken, so the two locks are not nested.
  sink->Detach();
  std::lock_guard lock(mutex_);
  detached_.push_back(std::move(sink));
}

void RenderSinkPool::FreeDetached() {
  // Declared before the lock, so it is destroyed after the unlock and the sinks' destructors run
  // outside the lock.
  std::vector<std::unique_ptr<RenderSink>> freed;
  std::lock_guard lock(mutex_);
  freed.swap(detached_);
}

size_t RenderSinkPool::detached_count() const {
  std::lock_guard lock(mutex_);
  return detached_.size();
}

void RenderSinkPool::FreeWhenEngineReleased(ICore& core) {
  core.AddEngineReleasedHook([] { Instance().FreeDetached(); });
}

}  // namespace brisvane
