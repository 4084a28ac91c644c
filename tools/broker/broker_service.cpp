/*
 * Builds a broker service's answer by swapping the two ends of the request's address and sealing
 * the body under the request's id.
 */
#include "tools/broker/broker_service.h"

#include "tools/broker/broker_constants.h"

namespace kxbroker {

bool BuildServiceReply(const morvelta::TransportEnvelope& request, const std::string& broker_name,
                       std::span<const uint8_t> body, std::vector<uint8_t>& out) {
  morvelta::EnvelopeAddress address;
  address.source_endpoint = broker_name;
  address.source_service = request.GetDestinationService();
  address.tag = request.GetTag();
  address.destination_endpoint = request.GetSourceEndpoint();
  address.destination_service = request.GetSourceService();
  morvelta::TransportEnvelope reply;
  // `out` is written only after Build succeeds, so on false it keeps what it held.
  if (!reply.Build(false, request.GetMessageId(), address, kReplyTimeToLiveMs, body)) {
    return false;
  }
  out = reply.TakeBuffer();
  return true;
}

}  // namespace kxbroker
