#pragma once

// The requests the broker pushes to a client of its own accord (the client's session takes
// them as pushes: they are no replies), from the broker's name to `service` of the client.
//
// Plain functions; any thread. PushIds hands out their message ids from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_service.h"

namespace kxbroker {

// The sealed request envelope; false when it cannot be built.
bool BuildServicePush(const std::string& broker_name, const std::string& client,
                      const char* service, uint32_t message_id,
                      const morvelta::MessageContainer& body, std::vector<uint8_t>& out);

// The reply to `request` holding `body`, sent through `context`; false when it cannot be built.
bool SendServiceReply(const morvelta::TransportEnvelope& request,
                      const morvelta::MessageContainer& body, ServiceContext& context);

// Message ids for pushes, from 1 up.
class PushIds {
 public:
  uint32_t Next() { return next_++; }

 private:
  std::atomic<uint32_t> next_{1};
};

}  // namespace kxbroker
