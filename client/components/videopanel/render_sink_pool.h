#pragma once

// RenderSinkPool: the process's render sinks that outlive their panels. A panel hands its sink
// over when it is destroyed (detached: it shows nothing more); the engine may still hold a
// record pointing at it, until the engine is released. Then FreeDetached frees them (the
// engine-released hook of the core); any left at exit go with the pool.
//
// Threads: any thread (one lock); in practice the main thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client/components/videopanel/render_sink.h"

namespace brisvane {

class ICore;

class RenderSinkPool {
 public:
  static RenderSinkPool& Instance();

  // A sink id never used before in this process.
  uintptr_t NextId();
  // Detaches `sink` and keeps it until FreeDetached.
  void Keep(std::unique_ptr<RenderSink> sink);
  void FreeDetached();
  size_t detached_count() const;

  // Has `core` free the kept sinks each time it releases its engine.
  static void FreeWhenEngineReleased(ICore& core);

 private:
  RenderSinkPool() = default;

  mutable std::mutex mutex_;
  uintptr_t last_id_ = 0;
  std::vector<std::unique_ptr<RenderSink>> detached_;
};

}  // namespace brisvane
