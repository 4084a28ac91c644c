#pragma once

// CoreClient: what TKXCore::RegisterClient keeps. A component registers itself and is told
// what it implements of ICoreListener and IMultiConfListener.
//
// Threads: the main thread.

namespace brisvane {

class CoreClient {
 public:
  virtual ~CoreClient() = default;
};

}  // namespace brisvane
