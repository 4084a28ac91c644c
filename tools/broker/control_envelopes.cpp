/*
 * Builds the broker's outgoing control messages and sorts the bodies of incoming ones into kinds.
 * Both builders make a body first and then wrap it in an envelope from the broker to the client;
 * nothing is sent here, and a failed step gives false. The classifier sees a body alone, without
 * its envelope.
 */
#include "tools/broker/control_envelopes.h"

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_constants.h"
#include "engine/net/transport/transport_envelope.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

bool BuildControl(const std::string& broker_name, const std::string& client, uint32_t ttl_ms,
                  std::span<const uint8_t> body, std::vector<uint8_t>& out) {
  morvelta::EnvelopeAddress address;
  address.source_endpoint = broker_name;
  address.destination_endpoint = client;
  morvelta::TransportEnvelope envelope;
  // out is assigned only after a successful build, so on failure the caller's buffer keeps what it
  // had.
  if (!envelope.Build(true, morvelta::kControlMessageId, address, ttl_ms, body)) return false;
  out = envelope.TakeBuffer();
  return true;
}

bool ControlBody(int32_t type, std::vector<uint8_t>& body) {
  morvelta::MessageContainer container;
  return container.AddInt("Version", morvelta::kControlVersion) && container.AddInt("Type", type) &&
         container.Serialize(body);
}

}  // namespace

bool BuildKeepAlive(const std::string& broker_name, const std::string& client, uint8_t link_version,
                    std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  if (link_version >= morvelta::kContainerKeepAliveVersion) {
    if (!ControlBody(morvelta::kControlTypeKeepAlive, body)) return false;
  } else {
    body.push_back(0);
  }
  return BuildControl(broker_name, client, morvelta::kKeepAliveTimeToLiveMs, body, out);
}

bool BuildLogRequest(const std::string& broker_name, const std::string& client,
                     std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  return ControlBody(morvelta::kControlTypeLogRequest, body) &&
         BuildControl(broker_name, client, kLogRequestTimeToLiveMs, body, out);
}

ControlKind ClassifyControlBody(std::span<const uint8_t> body, size_t& log_bytes) {
  // Cleared first because only a log answer with a "tlog" sets it later; the other returns leave
  // 0.
  log_bytes = 0;
  if (body.size() == 1 && body[0] == 0) return ControlKind::kKeepAliveByte;
  morvelta::MessageContainer container;
  int32_t version = 0;
  int32_t type = 0;
  // Version must be present and above 0, but one newer than the broker's own is accepted too. A
  // body that fails a test is kOther, not an error.
  if (!container.Deserialize(body) || !container.GetInt("Version", version) || version <= 0 ||
      !container.GetInt("Type", type)) {
    return ControlKind::kOther;
  }
  if (type == morvelta::kControlTypeKeepAlive) return ControlKind::kKeepAliveContainer;
  if (type == morvelta::kControlTypeLogRequest) {
    uint32_t length = 0;
    // A log answer without "tlog" still counts as one, with 0 bytes.
    if (container.GetBinary("tlog", length) != nullptr) log_bytes = length;
    return ControlKind::kLogAnswer;
  }
  return ControlKind::kOther;
}

}  // namespace kxbroker
