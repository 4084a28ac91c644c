/*
 * Answers a keep-alive request with a body that holds just the method name, addressed from the
 * request's own envelope, and keeps no state between calls.
 */
#include "tools/broker/ping_service.h"

#include <strings.h>

#include "engine/core/message/message_container.h"

namespace kxbroker {

void PingService::OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  if (method == nullptr || ::strcasecmp(method, kPingMethod) != 0) return;

  morvelta::MessageContainer answer;
  std::vector<uint8_t> body;
  std::vector<uint8_t> reply;
  // The steps run in order and stop at the first failure, in which case the client gets no reply.
  if (!answer.AddString("Method", kPingMethod) || !answer.Serialize(body) ||
      !BuildServiceReply(envelope, context.broker_name(), body, reply)) {
    return;
  }
  context.Send(std::move(reply));
}

}  // namespace kxbroker
