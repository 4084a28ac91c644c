#pragma once

// What the transport tells the thread that watches the brokers' links (TransportWatchBrokerLinks):
// a thread message under the watcher's message id, wParam the event and the payload a
// BrokerLinkPayload naming the broker.
//
// Threads: a payload belongs to whichever thread holds its message.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/sys/message.h"

namespace morvelta {

enum BrokerLinkEvent : uintptr_t {
  // Every link of the broker went down and none came back within their dead time.
  kBrokerLinksLost = 1,
  // A link of the broker was made again after all its links had gone down.
  kBrokerLinksBack = 2,
};

class BrokerLinkPayload final : public kx::Payload {
 public:
  BrokerLinkPayload(std::string name, uint32_t down) : broker(std::move(name)), down_ms(down) {}
  std::string broker;
  // How long the broker was without a link (on the transport's clock).
  uint32_t down_ms = 0;
};

}  // namespace morvelta
