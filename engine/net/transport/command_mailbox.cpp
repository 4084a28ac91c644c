#include "engine/net/transport/command_mailbox.h"

namespace morvelta {

void CommandMailbox::Issue(TransportCommand& command) {
  {
    std::lock_guard lock(mutex_);
    slot_ = &command;
  }
  command_.Set();
  done_.Wait(kx::kInfinite);
  // Taking the lock once more orders the thread's writes to the command before our reads.
  std::lock_guard lock(mutex_);
}

TransportCommand* CommandMailbox::Take() {
  std::lock_guard lock(mutex_);
  return slot_;
}

void CommandMailbox::Done() {
  {
    std::lock_guard lock(mutex_);
    slot_ = nullptr;
  }
  done_.Set();
}

void CommandMailbox::Reset() {
  std::lock_guard lock(mutex_);
  slot_ = nullptr;
  command_.Reset();
  done_.Reset();
}

}  // namespace morvelta
