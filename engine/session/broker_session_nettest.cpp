// The network test as the program reaches it through the session: started on the session
// thread against the home broker, stopped and read on the caller's thread.

#include <cstring>
#include <mutex>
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

void BrokerSession::BwtWizardOn(int on) {
  OnSessionThread(
      [this, on] {
        SetWizard(on != 0);
        return 0;
      },
      0);
}

void BrokerSession::SetWizard(bool on) {
  {
    std::lock_guard lock(network_test_mutex_);
    if (network_test_) network_test_->SetWizardMode(on);
  }
  if (!on) {
    // Before the first server there is no name to connect under.
    if (!own_.endpoint_name.empty()) Connect();
    return;
  }
  // Not connected (before the first server, or the wizard runs already): nothing to take down.
  if (!connected_) return;
  // The link goes down at once, and nothing is sent or kept alive until the wizard ends:
  // the bandwidth test has the network to itself.
  no_answer_ = 1;
  PostStatus(KXE_NOANSWER, 0);
  connected_ = false;
  transport_.Stop();
}

void BrokerSession::ReportNetworkTest() {
  std::string report;
  {
    // The note may come while the session is being deleted.
    std::lock_guard lock(network_test_mutex_);
    if (network_test_) report = network_test_->ReportText();
  }
  if (!report.empty()) SetProps(kPropertyNetworkTest, report.c_str());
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
