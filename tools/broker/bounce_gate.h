#pragma once

// Bouncing: the control connection can have every request of a service come back to its
// sender at once with the returned bit, as an envelope the broker could not deliver would.
// BounceSwitch holds the services switched so; BounceGate wraps a service and returns each
// request while its name is switched, passing everything else on.
//
// Threads: any; BounceSwitch has its own lock.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "tools/broker/broker_service.h"

namespace kxbroker {

class BounceSwitch {
 public:
  void Set(const std::string& service, bool on);
  bool IsOn(std::string_view service) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> services_;
};

class BounceGate final : public BrokerService {
 public:
  BounceGate(std::unique_ptr<BrokerService> inner, const BounceSwitch& bounces)
      : inner_(std::move(inner)), bounces_(bounces) {}

  std::string_view Name() const override { return inner_->Name(); }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  std::unique_ptr<BrokerService> inner_;
  const BounceSwitch& bounces_;
};

}  // namespace kxbroker
