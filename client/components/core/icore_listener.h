#pragma once

// ICoreListener: told when the engine has started (the end of TKXCore::Start) and before it
// stops (the start of TKXCore::Stop).
//
// Threads: the main thread.

#include "client/components/core/core_client.h"

namespace brisvane {

class ICoreListener : public virtual CoreClient {
 public:
  virtual void CoreStarted() = 0;
  virtual void CoreStopping() = 0;
};

}  // namespace brisvane
