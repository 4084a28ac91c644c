#pragma once

// Transport: the process-wide state behind the Transport* calls: the running flag, the command
// lock and mailbox, the transport thread, the settings that connect threads and the acceptor
// read (credential, default route, broker names, each under a lock of its own, and what other
// endpoints may do: PeerAdmission), the connect-failure cache and the connect threads with
// their generation.
//
// Threads: every member function may be called from any thread but the transport thread's
// own, except IsBrokerName, DefaultRoute, admission, StartConnect and TellBrokerLinks, which it
// calls. Start, Stop
// and every command serialise on the command lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/transport/broker_link_report.h"
#include "engine/net/transport/command_mailbox.h"
#include "engine/net/transport/connect_failure_cache.h"
#include "engine/net/transport/connect_threads.h"
#include "engine/net/transport/peer_admission.h"
#include "engine/net/transport/transport_command.h"
#include "platform/sys/clock.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

class TransportThread;

// What one connect thread needs, held by value.
struct LinkConnectRequest {
  std::string peer_name;
  uint8_t direction = kWriteLink;
  std::string own_name;
  uint64_t generation = 0;
  uint32_t budget_ms = 0;
};

class Transport {
 public:
  // The process's one transport.
  static Transport& Get();

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  bool Start();
  void Stop();
  bool running() const { return running_.load(std::memory_order_acquire); }
  kx::ThreadId thread_id() const { return thread_id_.load(std::memory_order_acquire); }

  // Places a command and waits until the transport thread served it; false (nothing done)
  // when the transport is not running.
  bool Issue(TransportCommand& command);
  // Issue for an install, refused also when the socket belongs to an earlier run; the socket
  // stays in the command for the caller to close.
  bool IssueInstall(TransportCommand& command);

  bool SetCredential(std::string_view text);
  std::string Credential() const;
  bool SetDefaultRoute(std::string_view name);
  std::string DefaultRoute() const;
  bool SetBrokerNames(std::span<const std::string> names);
  // A broker name or the default route.
  bool IsBrokerName(std::string_view name) const;

  // Where the brokers' links are told as they go and come (0: nobody); false while not running.
  bool WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id);
  // Posts the report to the watcher, when there is one.
  void TellBrokerLinks(BrokerLinkEvent event, const std::string& broker, uint32_t down_ms);

  // False while not running (nothing changed).
  bool SetExpectedPeers(std::span<const ExpectedPeer> peers);
  bool SetPeerServices(std::span<const std::string> names);
  const PeerAdmission& admission() const { return admission_; }

  ConnectFailureCache& failures() { return failures_; }
  ConnectThreads& connects() { return connects_; }
  CommandMailbox& mailbox() { return mailbox_; }

  // Starts a connect thread for one link; false when none could be made.
  bool StartConnect(LinkConnectRequest request);

  // While stopped: the clock of the next run (null: the system clock) and the connect budget
  // per link (0: the standard one).
  bool SetTestOptions(kx::Clock* clock, uint32_t connect_budget_ms);

 private:
  Transport();
  void ClearSettings();

  std::mutex command_mutex_;
  std::atomic<bool> running_{false};
  std::atomic<kx::ThreadId> thread_id_{0};
  std::unique_ptr<TransportThread> thread_;
  CommandMailbox mailbox_;

  mutable std::mutex credential_mutex_;
  std::string credential_;
  mutable std::mutex route_mutex_;
  std::string default_route_;
  mutable std::mutex brokers_mutex_;
  std::vector<std::string> broker_names_;
  mutable std::mutex watcher_mutex_;
  kx::ThreadId watcher_thread_ = 0;
  uint32_t watcher_message_ = 0;
  PeerAdmission admission_;

  ConnectFailureCache failures_;
  ConnectThreads connects_;

  kx::Clock* clock_ = nullptr;
  uint32_t connect_budget_ms_ = 0;
};

}  // namespace morvelta
