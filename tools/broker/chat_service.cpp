/*
 * Relays chat requests between users and builds the envelopes for them. OnEnvelope reads a
 * request, finds the endpoint for "To" through endpoint_of_ and passes a fresh ChatPush to
 * BuildChatRequest, whose bytes go out through the context. Pushes from the control connection use
 * the same builder, so both kinds reach a client in one form. A request that fails a check is
 * dropped without an answer to its sender.
 */
#include "tools/broker/chat_service.h"

#include <strings.h>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

constexpr char kSendMessage[] = "SendMessage";
constexpr char kSendCommand[] = "SendCommand";

}  // namespace

bool BuildChatRequest(const ChatPush& push, uint32_t message_id, std::vector<uint8_t>& out) {
  morvelta::MessageContainer body;
  // The chain stops at the first field that cannot be added, and one such field gives up the whole
  // request; `out` is written only on success.
  bool built = body.AddString("Method", push.method.c_str()) &&
               body.AddString("From", push.from.c_str()) &&
               body.AddString("Message", push.message.c_str());
  if (push.type) built = built && body.AddInt("Type", *push.type);
  std::vector<uint8_t> bytes;
  if (!built || !body.Serialize(bytes)) return false;
  morvelta::EnvelopeAddress address;
  address.source_endpoint = push.source;
  address.source_service = kChatServiceName;
  address.destination_endpoint = push.destination;
  address.destination_service = kChatServiceName;
  morvelta::TransportEnvelope request;
  if (!request.Build(true, message_id, address, kReplyTimeToLiveMs, bytes)) return false;
  out = request.TakeBuffer();
  return true;
}

void ChatService::OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  const char* message = request.GetString("Message");
  const char* from = request.GetString("From");
  const char* to = request.GetString("To");
  if (method == nullptr || message == nullptr) return;
  // The method is matched without regard to case, but the relayed request carries the constant's
  // spelling: "sendmessage" goes on as "SendMessage".
  const bool command = ::strcasecmp(method, kSendCommand) == 0;
  if (!command && ::strcasecmp(method, kSendMessage) != 0) return;
  // No conferences here: a text for a conference's participants has nobody to reach.
  if (to == nullptr || to[0] == '\0') return;
  const std::optional<std::string> endpoint = endpoint_of_(to);
  if (!endpoint) return;

  ChatPush push;
  push.source = context.broker_name();
  push.destination = *endpoint;
  push.method = command ? kSendCommand : kSendMessage;
  // A std::string must not be assigned a null pointer, so a request without "From" is relayed with
  // an empty one.
  push.from = from != nullptr ? from : "";
  push.message = message;
  std::vector<uint8_t> relayed;
  if (!BuildChatRequest(push, next_id_++, relayed)) return;
  context.Send(std::move(relayed));
}

}  // namespace kxbroker
