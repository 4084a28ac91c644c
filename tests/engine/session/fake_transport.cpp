/*
 * Transport calls are logged as texts before their outcome is decided, so failed ones show up too;
 * plain queries such as GetConnectFailure are not logged. Answers depend on the running flag,
 * which Start sets and Stop clears, and on the Script a test installs. SendRequest numbers and
 * stores each request and reads the method out of its body, so tests can pick requests by method.
 * Stop drops the connection's settings, such as broker names and the credential, which must then
 * be set again, while the log and the sent requests stay until Clear.
 */
#include "tests/engine/session/fake_transport.h"

#include <cstdio>
#include <utility>

namespace morvelta::testing {

std::string HexNumber(uint32_t value) {
  char text[16];
  // Upper-case digits without padding: 10 becomes "0xA". The longest result, "0xFFFFFFFF", needs
  // 11 characters with its end mark, so 16 are enough.
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool FakeTransport::Start() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("Start");
    // A scripted failure leaves the running flag and the start count alone and runs no hook.
    if (!script_.start) return false;
    running_ = true;
    ++start_count_;
    hook = start_hook_;
  }
  // Called on a copy and after the lock is released, because a hook may call back into this object
  // and would otherwise deadlock. The transport already counts as running at this point.
  if (hook) hook();
  return true;
}

void FakeTransport::Stop() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("Stop");
    // Cleared before the hook runs, so a request sent from the stop hook gets id 0.
    running_ = false;
    broker_names_.clear();
    expected_peers_.clear();
    peer_services_.clear();
    credential_.clear();
    default_route_.clear();
    hook = stop_hook_;
  }
  if (hook) hook();
}

bool FakeTransport::RegisterService(const char* name, kx::ThreadId /*thread*/,
                                    uint32_t message_id) {
  std::lock_guard lock(mutex_);
  calls_.push_back("RegisterService " + std::string(name) + " " + HexNumber(message_id));
  // One operand is a std::string, so the names are compared by content, not by pointer.
  return running_ && name != script_.refuse_service;
}

bool FakeTransport::SetCredential(const char* text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetCredential");
  // A refused credential leaves the earlier one in place. The running flag plays no part here,
  // unlike for the broker names.
  if (!script_.credential) return false;
  credential_ = text;
  return true;
}

bool FakeTransport::SetDefaultRoute(const char* name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetDefaultRoute " + std::string(name));
  // Stored even when the transport is not running, although the answer is then false.
  default_route_ = name;
  return running_;
}

bool FakeTransport::SetBrokerNames(std::span<const std::string> names) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetBrokerNames");
  if (!running_) return false;
  // Replaces the whole list; names from an earlier call do not stay.
  broker_names_.assign(names.begin(), names.end());
  return true;
}

bool FakeTransport::SetExpectedPeers(std::span<const ExpectedPeer> peers) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetExpectedPeers");
  if (!running_) return false;
  expected_peers_.assign(peers.begin(), peers.end());
  return true;
}

bool FakeTransport::SetPeerServices(std::span<const std::string> names) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetPeerServices");
  if (!running_) return false;
  peer_services_.assign(names.begin(), names.end());
  return true;
}

bool FakeTransport::WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) {
  std::lock_guard lock(mutex_);
  calls_.push_back("WatchBrokerLinks " + HexNumber(message_id));
  if (!running_) return false;
  // Stop does not clear the watcher, so LinkWatcher still reports the last one after a stop.
  watcher_thread_ = thread;
  watcher_message_ = message_id;
  return true;
}

std::pair<kx::ThreadId, uint32_t> FakeTransport::LinkWatcher() const {
  std::lock_guard lock(mutex_);
  return {watcher_thread_, watcher_message_};
}

bool FakeTransport::DropEndpoint(const char* name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("DropEndpoint " + std::string(name));
  // Duplicates are kept, so a test can count how often an endpoint was dropped.
  dropped_.emplace_back(name);
  return true;
}

bool FakeTransport::GetConnectFailure(const char* name, uint8_t* code, int64_t* seconds) {
  std::lock_guard lock(mutex_);
  // Both outputs are written in either case, so neither pointer may be null. A recorded failure
  // reports its code and 1 second, an unknown name 0 and 0.
  const auto it = failures_.find(name);
  *code = it != failures_.end() ? it->second : 0;
  *seconds = it != failures_.end() ? 1 : 0;
  return it != failures_.end();
}

uint32_t FakeTransport::SendRequest(const OutgoingRequest& request) {
  Sent sent;
  sent.service = request.service;
  sent.source_service = request.source_service.empty() ? request.service : request.source_service;
  sent.tag = request.tag;
  sent.destination = request.destination;
  sent.time_to_live_ms = request.time_to_live_ms;
  sent.body.assign(request.body.begin(), request.body.end());
  MessageContainer body;
  // A body that cannot be read, or has no "Method", leaves the method empty; the request is still
  // recorded.
  if (body.Deserialize(sent.body) && body.GetString("Method") != nullptr) {
    sent.method = body.GetString("Method");
  }
  std::lock_guard lock(mutex_);
  calls_.push_back("Send " + sent.service + " " + sent.method);
  // Only a running transport uses up a number. Two requests, a stop, one request, a start and one
  // more give the ids 1, 2, 0 and 3.
  sent.id = running_ ? next_id_++ : 0;
  // Copied out first, because the record is moved into the list before the return.
  const uint32_t id = sent.id;
  sent_.push_back(std::move(sent));
  return id;
}

bool FakeTransport::NetInitialize(const char* own_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("NetInitialize " + std::string(own_name));
  if (!script_.net_initialize) return false;
  own_name_ = own_name;
  return true;
}

void FakeTransport::NetShutdown() {
  std::lock_guard lock(mutex_);
  calls_.push_back("NetShutdown");
  own_name_.clear();
}

int FakeTransport::NetStartListening() {
  std::lock_guard lock(mutex_);
  calls_.push_back("NetStartListening");
  return script_.listeners;
}

int FakeTransport::NetGetListenAddresses(std::vector<AcceptEndpoint>* out) {
  std::lock_guard lock(mutex_);
  if (out != nullptr) *out = script_.listen_addresses;
  // The count is answered even when no output vector is given.
  return static_cast<int>(script_.listen_addresses.size());
}

bool FakeTransport::NetSetProxyCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt) {
  std::lock_guard lock(mutex_);
  calls_.push_back(prompt ? "SetPrompt" : "SetPrompt null");
  // The script can refuse only a real prompt; a null one is accepted and removes the prompt held
  // so far.
  if (prompt && !script_.prompt) return false;
  prompt_ = std::move(prompt);
  return true;
}

int FakeTransport::RegisterStreamHandshake() {
  std::lock_guard lock(mutex_);
  calls_.push_back("RegisterStreamHandshake");
  return script_.stream_handshake;
}

std::vector<std::string> FakeTransport::RecentPingSources(uint32_t /*within_ms*/) {
  std::lock_guard lock(mutex_);
  return ping_sources_;
}

void FakeTransport::SetPingSources(std::vector<std::string> hosts) {
  std::lock_guard lock(mutex_);
  ping_sources_ = std::move(hosts);
}

void FakeTransport::SetScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeTransport::SetConnectFailure(const std::string& name, uint8_t code) {
  std::lock_guard lock(mutex_);
  failures_[name] = code;
}

void FakeTransport::SetStartHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  start_hook_ = std::move(hook);
}

void FakeTransport::SetStopHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  stop_hook_ = std::move(hook);
}

std::vector<std::string> FakeTransport::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeTransport::Sent> FakeTransport::SentRequests() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<FakeTransport::Sent> FakeTransport::SentWithMethod(const std::string& method) const {
  std::lock_guard lock(mutex_);
  std::vector<Sent> matching;
  for (const Sent& sent : sent_) {
    if (sent.method == method) matching.push_back(sent);
  }
  return matching;
}

std::vector<std::string> FakeTransport::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::vector<std::string> FakeTransport::BrokerNames() const {
  std::lock_guard lock(mutex_);
  return broker_names_;
}

std::vector<ExpectedPeer> FakeTransport::ExpectedPeers() const {
  std::lock_guard lock(mutex_);
  return expected_peers_;
}

std::vector<std::string> FakeTransport::PeerServices() const {
  std::lock_guard lock(mutex_);
  return peer_services_;
}

std::string FakeTransport::Credential() const {
  std::lock_guard lock(mutex_);
  return credential_;
}

std::string FakeTransport::DefaultRoute() const {
  std::lock_guard lock(mutex_);
  return default_route_;
}

std::string FakeTransport::OwnName() const {
  std::lock_guard lock(mutex_);
  return own_name_;
}

std::shared_ptr<ProxyCredentialPrompt> FakeTransport::Prompt() const {
  std::lock_guard lock(mutex_);
  return prompt_;
}

int FakeTransport::StartCount() const {
  std::lock_guard lock(mutex_);
  return start_count_;
}

bool FakeTransport::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void FakeTransport::Clear() {
  std::lock_guard lock(mutex_);
  // Only the three logs are emptied. Settings, script, hooks, the start count and the next request
  // id go on, so later requests do not start again at 1.
  calls_.clear();
  sent_.clear();
  dropped_.clear();
}

}  // namespace morvelta::testing
