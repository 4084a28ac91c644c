// The network test as the program reaches it through the session: started on the session
// thread against the home broker, stopped and read on the caller's thread.

#include <cstring>
#include <string>

#include "engine/net/nettest/network_test.h"
#include "engine/net/nettest/network_test_record.h"
#include "engine/session/broker_session.h"

namespace morvelta {
namespace {

constexpr int kNetworkTestFailed = 4;

}  // namespace

int BrokerSession::StartNetworkTest(const KXWindow* window) {
  if (!network_test_) return kNetworkTestFailed;
  const KXWindow copy = window != nullptr ? *window : KXWindow{};
  const KXWindow* given = window != nullptr ? &copy : nullptr;
  return OnSessionThread(
      [&] {
        // Before the first connect the test falls back to the stored home broker.
        const std::string home = server_.home_broker;
        return network_test_->Start(given, home.empty() ? nullptr : home.c_str());
      },
      kNetworkTestFailed);
}

int BrokerSession::StopNetworkTest() {
  if (network_test_) network_test_->Stop();
  return 0;
}

int BrokerSession::GetNetworkTest(void* record, int key) const {
  if (!network_test_ || record == nullptr) return 1;
  NetworkTestRecord line{};
  const int result = network_test_->Get(&line, static_cast<uint32_t>(key));
  // The program's buffer has no alignment of its own.
  if (result == 0) std::memcpy(record, &line, sizeof line);
  return result;
}

}  // namespace morvelta
