#pragma once

// "CHAT": the broker relays a client's "SendMessage" or "SendCommand" request to the endpoint
// of the user named in "To" (the endpoint that user is logged in on) as a request of its own,
// keeping "From" and "Message" (and the method). A text without "To" would go to the other
// participants of its "Conference"; this broker holds no conferences, so it is dropped, as is
// one for a user who is not logged in. Replies and other methods are ignored.
//
// ChatPush builds the same request for the control connection, which pushes chats and
// commands (with a "Type") to a client, from the broker or from any endpoint name.
//
// Threads: any link thread; the only state is the lookup it was given, which guards its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/broker_service.h"

namespace kxbroker {

inline constexpr char kChatServiceName[] = "CHAT";

// What a relayed or pushed chat request carries.
struct ChatPush {
  std::string source;       // the sending endpoint (the broker's name for its own)
  std::string destination;  // the receiving endpoint
  std::string method;       // "SendMessage" or "SendCommand"
  std::string from;
  std::string message;
  std::optional<int32_t> type;
};

// The sealed request envelope of `push` under `message_id`; false when it cannot be built.
bool BuildChatRequest(const ChatPush& push, uint32_t message_id, std::vector<uint8_t>& out);

class ChatService final : public BrokerService {
 public:
  // The endpoint a user is logged in on, if any.
  using EndpointOf = std::function<std::optional<std::string>(const std::string& user)>;

  explicit ChatService(EndpointOf endpoint_of) : endpoint_of_(std::move(endpoint_of)) {}

  std::string_view Name() const override { return kChatServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  EndpointOf endpoint_of_;
  std::atomic<uint32_t> next_id_{1};
};

}  // namespace kxbroker
