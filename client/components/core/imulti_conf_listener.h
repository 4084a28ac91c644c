#pragma once

// IMultiConfListener: the participants of a group conference come, change and go (the index
// is the engine's participant event id, passed through), a received stream ends by itself
// (its receiver's node name), and pending slots are cleared.
//
// Threads: the main thread.

#include <cstdint>
#include <string>

#include "client/components/core/core_client.h"

namespace brisvane {

class IMultiConfListener : public virtual CoreClient {
 public:
  virtual void ReceiverAdded(intptr_t index) = 0;
  virtual void ReceiverChanged(intptr_t index) = 0;
  virtual void ReceiverRemoved(intptr_t index) = 0;
  virtual void StreamClosed(const std::string& name) = 0;
  virtual void ClearPendingSlots() = 0;
};

}  // namespace brisvane
