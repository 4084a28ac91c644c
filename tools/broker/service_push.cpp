/*
 * Wraps a message body in an envelope, either as a new request pushed to a client or as the reply
 * to a request received.
 */
#include "tools/broker/service_push.h"

#include "engine/net/transport/transport_envelope.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {

// The same service name goes on both ends of the address, so the push reaches the client's
// counterpart of the sending service. `out` is replaced only once the envelope is built.
bool BuildServicePush(const std::string& broker_name, const std::string& client,
                      const char* service, uint32_t message_id,
                      const morvelta::MessageContainer& body, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return false;
  morvelta::EnvelopeAddress address;
  address.source_endpoint = broker_name;
  address.source_service = service;
  address.destination_endpoint = client;
  address.destination_service = service;
  morvelta::TransportEnvelope request;
  if (!request.Build(true, message_id, address, kReplyTimeToLiveMs, bytes)) return false;
  out = request.TakeBuffer();
  return true;
}

// Returns false, with nothing sent, if the body or the envelope cannot be built. True means the
// reply was handed to the context, not that it arrived.
bool SendServiceReply(const morvelta::TransportEnvelope& request,
                      const morvelta::MessageContainer& body, ServiceContext& context) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> reply;
  if (!body.Serialize(bytes) || !BuildServiceReply(request, context.broker_name(), bytes, reply)) {
    return false;
  }
  context.Send(std::move(reply));
  return true;
}

}  // namespace kxbroker
