#pragma once

// What the runner thread of one bandwidth test and its control connections share: the copied
// request, the clock, the durations and the cancel signal, and the one way events reach the
// listener.
//
// Threads: the runner thread only (the cancel signal is thread-safe).

#include <memory>
#include <string>

#include "engine/net/bandwidth/bandwidth_test_config.h"
#include "engine/net/bandwidth/bandwidth_test_listener.h"
#include "engine/net/bandwidth/cancel_signal.h"
#include "engine/net/bandwidth/packet_plan.h"
#include "platform/sys/clock.h"

namespace morvelta {

struct BandwidthRunContext {
  BandwidthRunContext(std::string name, BandwidthTestResult& result_record,
                      BandwidthTestListener* test_listener, int test_mode, PacketPlan packet_plan,
                      const kx::Clock& test_clock, const BandwidthTestConfig& test_config,
                      std::shared_ptr<CancelSignal> cancel_signal)
      : server_name(std::move(name)),
        result(result_record),
        listener(test_listener),
        mode(test_mode),
        plan(packet_plan),
        clock(test_clock),
        config(test_config),
        cancel(std::move(cancel_signal)) {}

  // False when the test is cancelled (the listener is not asked then) or the listener says
  // so.
  bool Event(int event, long argument, const BandwidthTestResult* record = nullptr,
             const Endpoint* endpoint = nullptr) const {
    return cancel->Deliver([&] {
      return listener == nullptr || listener->OnEvent(event, record, endpoint, argument);
    });
  }

  const std::string server_name;
  BandwidthTestResult& result;
  BandwidthTestListener* const listener;
  const int mode;
  const PacketPlan plan;
  const kx::Clock& clock;
  const BandwidthTestConfig config;
  const std::shared_ptr<CancelSignal> cancel;
};

}  // namespace morvelta
