/*
 * Runs the life cycle of the process's one transport and holds the settings its threads share.
 * Start and Stop work under command_mutex_, as do Issue and IssueInstall, so a command is either
 * queued for a running transport or refused. Each run has its own generation, by which connect
 * threads left over from an earlier run are told apart. The settings have locks of their own and
 * can be read without waiting for a start or stop.
 */
#include "engine/net/transport/transport.h"

#include <algorithm>
#include <memory>

#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/transport/link_connect.h"
#include "engine/net/transport/transport_acceptor.h"
#include "engine/net/transport/transport_constants.h"
#include "engine/net/transport/transport_thread.h"
#include "platform/sys/system_clock.h"

namespace morvelta {

Transport& Transport::Get() {
  // The net core first, so that it outlives the transport, whose connect threads use it.
  NetCore::Get();
  static Transport transport;
  return transport;
}

Transport::Transport() = default;

Transport::~Transport() {
  Stop();
  // Stop does not wait for the connect threads, and their work uses this object, so they must be
  // joined before its members go.
  connects_.JoinAll();
}

bool Transport::Start() {
  std::lock_guard lock(command_mutex_);
  if (running()) return true;
  char own[kMaxTransportNameChars + 1];
  size_t needed = 0;
  if (NetGetLocalEndpoint(own, sizeof own, &needed) == nullptr || own[0] == '\0') return false;
  if (NetRegisterHandshakeHandler(kTransportHandshakeName, TransportAcceptor, nullptr, false) < 0) {
    return false;
  }
  ClearSettings();
  mailbox_.Reset();
  TransportRun run;
  run.own_name = own;
  // Gives the run a new generation, so that installs from connects of an earlier run no longer
  // match.
  run.generation = connects_.Advance();
  run.clock = clock_ != nullptr ? clock_ : &kx::SystemClock::Get();
  run.connect_budget_ms = connect_budget_ms_ != 0 ? connect_budget_ms_ : kPeerConnectBudgetMs;
  auto thread = std::make_unique<TransportThread>(*this, std::move(run));
  if (thread->Start() != 0) {
    // The acceptor stays registered (the net core cannot forget one); it drops every socket
    // while the transport is not running.
    return false;
  }
  // Stored before running_, so that a thread which sees the transport running also sees the thread
  // id.
  thread_id_.store(thread->thread_id(), std::memory_order_release);
  thread_ = std::move(thread);
  running_.store(true, std::memory_order_release);
  return true;
}

void Transport::Stop() {
  std::lock_guard lock(command_mutex_);
  if (!running()) return;
  // Cleared first, so that the setters refuse new values while the rest is taken down.
  running_.store(false, std::memory_order_release);
  thread_id_.store(0, std::memory_order_release);
  // Connect threads of this run end before their next attempt; their handshakes end now.
  connects_.Advance();
  // command_mutex_ is held during the join, so the transport thread must not wait for it, as a
  // call to Issue would, or the join would never return.
  thread_->StopAndJoin();
  thread_.reset();
  NetCloseTransportLog();
  ClearSettings();
}

// The locks are taken one after the other and never nested, so they need no order among
// themselves.
void Transport::ClearSettings() {
  {
    std::lock_guard lock(credential_mutex_);
    credential_.clear();
  }
  {
    std::lock_guard lock(route_mutex_);
    default_route_.clear();
  }
  {
    std::lock_guard lock(brokers_mutex_);
    broker_names_.clear();
  }
  {
    std::lock_guard lock(watcher_mutex_);
    watcher_thread_ = 0;
    watcher_message_ = 0;
  }
  admission_.Clear();
}

bool Transport::Issue(TransportCommand& command) {
  std::lock_guard lock(command_mutex_);
  if (!running()) return false;
  mailbox_.Issue(command);
  return true;
}

bool Transport::IssueInstall(TransportCommand& command) {
  std::lock_guard lock(command_mutex_);
  // The generation moves under this same mutex, so it cannot change between the check and the
  // issue. A link begun before a stop and a new start is refused here although running() is true
  // again.
  if (!running() || command.install.generation != connects_.generation()) return false;
  mailbox_.Issue(command);
  return true;
}

bool Transport::SetCredential(std::string_view text) {
  // An empty text passes and so removes the credential.
  if (!running() || text.size() > kMaxTransportNameChars) return false;
  std::lock_guard lock(credential_mutex_);
  credential_.assign(text);
  return true;
}

std::string Transport::Credential() const {
  std::lock_guard lock(credential_mutex_);
  return credential_;
}

bool Transport::SetDefaultRoute(std::string_view name) {
  if (!running() || name.size() > kMaxTransportNameChars) return false;
  std::lock_guard lock(route_mutex_);
  default_route_.assign(name);
  return true;
}

std::string Transport::DefaultRoute() const {
  std::lock_guard lock(route_mutex_);
  return default_route_;
}

bool Transport::SetBrokerNames(std::span<const std::string> names) {
  if (!running()) return false;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // Unfit names are skipped without failing the call, and an empty list removes the broker
    // names.
    if (!name.empty() && name.size() <= kMaxTransportNameChars) kept.push_back(name);
  }
  std::lock_guard lock(brokers_mutex_);
  broker_names_ = std::move(kept);
  return true;
}

bool Transport::WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) {
  if (!running()) return false;
  std::lock_guard lock(watcher_mutex_);
  // Thread 0 ends the watch, since TellBrokerLinks returns early on it.
  watcher_thread_ = thread;
  watcher_message_ = message_id;
  return true;
}

void Transport::TellBrokerLinks(BrokerLinkEvent event, const std::string& broker,
                                uint32_t down_ms) {
  kx::Message message;
  {
    std::lock_guard lock(watcher_mutex_);
    if (watcher_thread_ == 0) return;
    message.msg = watcher_message_;
    message.wparam = event;
    message.payload = std::make_unique<BrokerLinkPayload>(broker, down_ms);
    // Posted under the lock: a watcher that is replaced hears nothing meant for the old one.
    kx::PostThreadMessage(watcher_thread_, message);
  }
}

bool Transport::IsBrokerName(std::string_view name) const {
  // Needed because default_route_ is empty while no route is set, and an empty name would then
  // count as a broker.
  if (name.empty()) return false;
  {
    std::lock_guard lock(route_mutex_);
    if (name == default_route_) return true;
  }
  std::lock_guard lock(brokers_mutex_);
  return std::find(broker_names_.begin(), broker_names_.end(), name) != broker_names_.end();
}

bool Transport::SetExpectedPeers(std::span<const ExpectedPeer> peers) {
  if (!running()) return false;
  admission_.SetExpected(peers);
  return true;
}

bool Transport::SetPeerServices(std::span<const std::string> names) {
  if (!running()) return false;
  admission_.SetServices(names);
  return true;
}

bool Transport::StartConnect(LinkConnectRequest request) {
  // The thread owns its copy of the request, so the caller's may go away; this object must outlive
  // the thread, which the destructor sees to.
  return connects_.Start([this, request = std::move(request)] { RunLinkConnect(*this, request); });
}

bool Transport::SetTestOptions(kx::Clock* clock, uint32_t connect_budget_ms) {
  std::lock_guard lock(command_mutex_);
  // Start reads both options once, so a change during a run would have no effect on it. A null
  // clock or a budget of 0 brings back the default.
  if (running()) return false;
  clock_ = clock;
  connect_budget_ms_ = connect_budget_ms;
  return true;
}

}  // namespace morvelta
