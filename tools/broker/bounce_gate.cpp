#include "tools/broker/bounce_gate.h"

#include <vector>

namespace kxbroker {

void BounceSwitch::Set(const std::string& service, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    services_.insert(service);
  } else {
    services_.erase(service);
  }
}

bool BounceSwitch::IsOn(std::string_view service) const {
  std::lock_guard lock(mutex_);
  return services_.find(service) != services_.end();
}

void BounceGate::OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) {
  if (envelope.GetKind() == morvelta::kEnvelopeKindRequest && bounces_.IsOn(Name())) {
    // Addressed to the broker itself, it cannot be delivered: the router returns it to its
    // sender with the returned bit and nothing else changed.
    const std::span<const uint8_t> bytes = envelope.bytes();
    context.Send(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return;
  }
  inner_->OnEnvelope(envelope, context);
}

}  // namespace kxbroker
