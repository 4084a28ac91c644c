/*
 * Plays the accepting side of the transport handshake over real loopback sockets. The accept
 * thread starts a Serve thread for each connection, which reads the hello, records it, waits while
 * the broker is held, answers from the script and queues an accepted link for TakeLink. The
 * threads share their state under mutex_, and changed_ wakes the test's waits and the held
 * connections. Answers are drawn only when a reply is due, so Script has to be called before the
 * hellos it is meant for are released.
 */
#include "tests/engine/net/transport/scripted_broker.h"

#include <array>
#include <chrono>
#include <cstring>

#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"

namespace morvelta::testing {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kHandshakeWaitMs = 10000;
constexpr size_t kMaxConnectHeaderBytes = 8192;
constexpr char kConnectWord[] = "CONNECT ";
constexpr char kConnectAnswer[] = "HTTP/1.0 200 Connection established\r\n\r\n";

// The budget is passed by reference so that consecutive reads draw on one allowance. A time-out, a
// close and a short read all come back as false.
bool ReadExact(TcpSocket& socket, uint8_t* into, size_t bytes, uint32_t& budget_ms) {
  const int want = static_cast<int>(bytes);
  return socket.ReceiveExact(into, want, &budget_ms) == want;
}

// Reads the rest of a CONNECT header up to its blank line.
bool SkipConnectHeader(TcpSocket& socket, uint32_t& budget_ms) {
  // Reading byte by byte stops exactly after the blank line; a larger read could swallow the start
  // of the hello that follows on the same socket.
  std::string header;
  while (header.size() < kMaxConnectHeaderBytes) {
    uint8_t byte = 0;
    if (!ReadExact(socket, &byte, 1, budget_ms)) return false;
    header.push_back(static_cast<char>(byte));
    if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

}  // namespace

BrokerLink::BrokerLink(std::shared_ptr<TcpSocket> socket, SeenHello hello)
    : socket_(std::move(socket)), hello_(std::move(hello)) {}

// If the fixed part fails, out is left as it was. If the rest fails, out already has its full size
// but is incomplete, so its content counts only when the result is true.
bool BrokerLink::ReadEnvelope(std::vector<uint8_t>& out, uint32_t timeout_ms) {
  std::array<uint8_t, kEnvelopeFixedBytes> fixed{};
  uint32_t budget_ms = timeout_ms;
  if (!ReadExact(*socket_, fixed.data(), fixed.size(), budget_ms)) return false;
  size_t total = 0;
  if (!CheckEnvelopeFixedPart(fixed, total)) return false;
  out.assign(total, 0);
  std::copy(fixed.begin(), fixed.end(), out.begin());
  // The rest follows at once; give it a moment even when the wait for the start ran out.
  budget_ms = std::max<uint32_t>(budget_ms, 2000);
  return ReadExact(*socket_, out.data() + fixed.size(), total - fixed.size(), budget_ms);
}

bool BrokerLink::Write(std::span<const uint8_t> bytes) {
  uint32_t budget_ms = 5000;
  const int length = static_cast<int>(bytes.size());
  return socket_->SendAll(bytes.data(), length, &budget_ms, false) == length;
}

// The byte that came is consumed, so a ReadEnvelope after a result of 1 would start one byte into
// the envelope.
int BrokerLink::AwaitByteOrClose(uint32_t timeout_ms) {
  uint8_t byte = 0;
  const int got = socket_->ReceiveExact(&byte, 1, &timeout_ms);
  return got < 0 ? -1 : got;
}

// Port 0 lets the system pick a free port, which is then read back. If listening fails, port()
// stays 0.
ScriptedBroker::ScriptedBroker() {
  if (listener_.Listen("127.0.0.1", 0, 0, false)) {
    port_ = static_cast<uint16_t>(std::stoul(listener_.LocalPort()));
  }
  accept_thread_ = std::thread(&ScriptedBroker::AcceptLoop, this);
}

ScriptedBroker::~ScriptedBroker() {
  std::vector<std::weak_ptr<TcpSocket>> open;
  {
    // Setting stopping_ and copying open_ under one lock leaves no gap: AcceptLoop either added
    // its socket before the copy or sees the flag and drops it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    held_ = false;
    open = open_;
  }
  changed_.notify_all();
  CloseSocketHandle(listener_);
  for (const auto& weak : open) {
    if (const auto socket = weak.lock()) CloseSocketHandle(*socket);
  }
  // Only the accept thread adds to connections_, so the list is final once it has ended. The
  // connection threads are then joined without the lock, because they may need it to finish.
  accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& thread : connections) thread.join();
}

// Replaces whatever was left of an earlier script. With an empty list, every hello gets `then`.
void ScriptedBroker::Script(std::vector<HelloAnswer> first, HelloAnswer then) {
  std::lock_guard lock(mutex_);
  script_.assign(first.begin(), first.end());
  then_ = then;
}

void ScriptedBroker::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ScriptedBroker::Release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

size_t ScriptedBroker::HelloCount() const {
  std::lock_guard lock(mutex_);
  return hellos_.size();
}

std::vector<SeenHello> ScriptedBroker::Hellos() const {
  std::lock_guard lock(mutex_);
  return hellos_;
}

// The count runs from construction, not from this call, so hellos that came earlier satisfy it at
// once.
bool ScriptedBroker::WaitHellos(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, milliseconds(timeout_ms), [&] { return hellos_.size() >= count; });
}

size_t ScriptedBroker::ConnectHeaders() const {
  std::lock_guard lock(mutex_);
  return connect_headers_;
}

bool ScriptedBroker::WaitConnectHeaders(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, milliseconds(timeout_ms),
                           [&] { return connect_headers_ >= count; });
}

bool ScriptedBroker::WaitClosedWithoutHello(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, milliseconds(timeout_ms),
                           [&] { return closed_without_hello_ >= count; });
}

// The predicate itself removes the link, so finding and taking are one step under the lock. Links
// of the other direction stay queued, and a test can ask for direction 0 and then 1 whichever was
// accepted first.
std::unique_ptr<BrokerLink> ScriptedBroker::TakeLink(uint8_t hello_direction, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  std::unique_ptr<BrokerLink> taken;
  changed_.wait_for(lock, milliseconds(timeout_ms), [&] {
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if ((*it)->hello().hello.direction != hello_direction) continue;
      taken = std::move(*it);
      links_.erase(it);
      return true;
    }
    return false;
  });
  return taken;
}

void ScriptedBroker::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto socket = std::make_shared<TcpSocket>();
    // The short wait brings the loop back to its stopping_ check about every 200 ms when nobody
    // connects.
    uint32_t budget_ms = 200;
    const int accepted = socket->Accept(listener_, &budget_ms, true);
    if (accepted == kSocketFailed) return;
    if (accepted != 1) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    open_.push_back(socket);
    connections_.emplace_back(&ScriptedBroker::Serve, this, socket);
  }
}

HelloAnswer ScriptedBroker::NextAnswer() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return then_;
  const HelloAnswer answer = script_.front();
  script_.pop_front();
  return answer;
}

// False means the broker is being destroyed, and the caller must leave without answering.
bool ScriptedBroker::WaitReleased() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !held_ || stopping_; });
  return !stopping_;
}

// Only connections that end before a valid hello is recorded are counted as closed without one; a
// failed send or a shutdown is not.
void ScriptedBroker::Serve(std::shared_ptr<TcpSocket> socket) {
  const auto closed_without_hello = [&] {
    {
      std::lock_guard lock(mutex_);
      ++closed_without_hello_;
    }
    changed_.notify_all();
  };
  uint32_t budget_ms = kHandshakeWaitMs;
  std::array<uint8_t, kHandshakeHeaderBytes> head{};
  // The first 8 bytes, the length of "CONNECT " without its terminator, tell the two openings
  // apart. If they are not that word, they are already the start of the handshake header and stay
  // in head.
  const size_t word = sizeof kConnectWord - 1;
  if (!ReadExact(*socket, head.data(), word, budget_ms)) return closed_without_hello();
  bool after_connect = false;
  if (std::memcmp(head.data(), kConnectWord, word) == 0) {
    if (!SkipConnectHeader(*socket, budget_ms)) return closed_without_hello();
    {
      // Counted before the hold, so a test can hold the broker, wait for the header and act while
      // the client is still unanswered.
      std::lock_guard lock(mutex_);
      ++connect_headers_;
    }
    changed_.notify_all();
    if (!WaitReleased()) return;
    uint32_t send_ms = 5000;
    const int length = static_cast<int>(sizeof kConnectAnswer - 1);
    if (socket->SendAll(kConnectAnswer, length, &send_ms, false) != length) return;
    after_connect = true;
    // The hello gets a full allowance of its own, whatever the CONNECT header used up.
    budget_ms = kHandshakeWaitMs;
    if (!ReadExact(*socket, head.data(), word, budget_ms)) return closed_without_hello();
  }
  if (!ReadExact(*socket, head.data() + word, head.size() - word, budget_ms)) {
    return closed_without_hello();
  }
  HandshakeHeader header;
  if (!DecodeHandshakeHeader(head, header)) return closed_without_hello();
  std::vector<uint8_t> handshake(kHandshakeHeaderBytes + header.body_bytes);
  std::copy(head.begin(), head.end(), handshake.begin());
  if (!ReadExact(*socket, handshake.data() + head.size(), header.body_bytes, budget_ms)) {
    return closed_without_hello();
  }
  SeenHello seen;
  seen.version = header.version;
  seen.after_connect = after_connect;
  if (!VerifyHandshake(handshake) ||
      !ParseTransportHelloBody(HandshakeBody(handshake), seen.hello)) {
    return closed_without_hello();
  }
  {
    std::lock_guard lock(mutex_);
    hellos_.push_back(seen);
  }
  changed_.notify_all();
  if (!WaitReleased()) return;

  // Drawn after the hold, so a script set while the broker is held still applies.
  const HelloAnswer answer = NextAnswer();
  // The reply carries the opposite direction, 0 for 1 and 1 for 0. The interval goes low byte
  // first: 2500 is 0x09C4, sent as C4 09.
  const std::vector<uint8_t> body = {static_cast<uint8_t>(1 - seen.hello.direction), answer.result,
                                     static_cast<uint8_t>(answer.interval_ms & 0xFF),
                                     static_cast<uint8_t>(answer.interval_ms >> 8), answer.count};
  std::vector<uint8_t> reply;
  if (!BuildHandshake(kTransportHandshakeName, answer.version, body, reply)) return;
  uint32_t send_ms = 5000;
  if (!SendHandshake(*socket, reply, &send_ms)) return;
  // The result byte changes meaning with the version: 0 refuses at version 3 but accepts at
  // version 4, so a default HelloAnswer accepts.
  const bool accepted =
      answer.version <= kLastFlagReplyVersion ? answer.result != 0 : answer.result == 0;
  if (!accepted) return;
  {
    std::lock_guard lock(mutex_);
    // Queued only after the reply was sent, so nothing a test writes on the link can get ahead of
    // it. The link shares the socket, which keeps it open after this thread ends.
    links_.push_back(std::make_unique<BrokerLink>(socket, seen));
  }
  changed_.notify_all();
}

}  // namespace morvelta::testing
