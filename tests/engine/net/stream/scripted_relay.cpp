/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which reads
 * the hello, records it, answers it and then relays or waits until the connection ends. The mutex
 * guards the script (reply mode, tracks, users not read), the recorded hellos and the list of open
 * connections, so a test can change or inspect them while the threads run. A connection joins the
 * list only after its hello has been parsed, and its own thread takes it out again. Bytes are
 * passed on in whatever chunks recv returns, without regard to frame borders.
 */
#include "tests/engine/net/stream/scripted_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta::testing {
namespace {

// Bounds one ReadExact call, not the reading of a whole hello.
constexpr int kHelloTimeoutMs = 5000;
// The longest a quiet connection waits before its thread looks at not_read_ again.
constexpr int kPollStepMs = 50;

bool ReadExact(int fd, std::span<uint8_t> into) {
  size_t done = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
  while (done < into.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, into.data() + done, into.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ScriptedRelay::ScriptedRelay() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // Small buffers, so that a sender that is not read runs into time-outs soon.
  const int small = 16 * 1024;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  socklen_t size = sizeof address;
  // The port is still 0 at bind, so the system picks one, and getsockname writes it into the same
  // address. If any step fails, listening() is false and no accept thread runs.
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 64) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    listener_.reset();
    return;
  }
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread(&ScriptedRelay::AcceptLoop, this);
}

// The order matters. The accept thread is joined first, so threads_ can no longer grow when it is
// swapped out. DropAll then wakes the threads that serve listed connections. They are joined
// without the mutex, because each takes it to remove its connection and would otherwise deadlock
// with the join.
ScriptedRelay::~ScriptedRelay() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.Set();
  if (accept_thread_.joinable()) accept_thread_.join();
  DropAll();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void ScriptedRelay::SetReply(Reply mode, const TrackTable& tracks) {
  std::lock_guard lock(mutex_);
  reply_ = mode;
  reply_tracks_ = tracks;
}

// Takes effect when the connection's thread next checks the set; a thread already past that check
// may still forward one chunk of up to 64 KiB.
void ScriptedRelay::StopReading(const std::string& own_user) {
  std::lock_guard lock(mutex_);
  not_read_.insert(own_user);
}

void ScriptedRelay::DropAll() {
  std::lock_guard lock(mutex_);
  // Shut down and not closed: the descriptor belongs to the connection's thread, which sees the
  // hang-up and removes the entry. OpenConnections() therefore falls a little later than this
  // call.
  for (const auto& connection : connections_) ::shutdown(connection->fd.get(), SHUT_RDWR);
}

std::vector<std::vector<uint8_t>> ScriptedRelay::Hellos() const {
  std::lock_guard lock(mutex_);
  return hellos_;
}

bool ScriptedRelay::WaitForHellos(size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return hello_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return hellos_.size() >= count; });
}

size_t ScriptedRelay::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ScriptedRelay::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The event is manual-reset, so a stop set before this poll began still ends the loop.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A connection accepted while the relay stops gets no thread; `closing` closes its descriptor.
    if (stopping_) {
      kx::UniqueFd closing(fd);
      return;
    }
    threads_.emplace_back(&ScriptedRelay::Serve, this, fd);
  }
}

void ScriptedRelay::Serve(int raw_fd) {
  auto connection = std::make_shared<Connection>();
  connection->fd = kx::UniqueFd(raw_fd);
  const int fd = raw_fd;
  std::vector<uint8_t> handshake;
  const auto read_exact = [fd](std::span<uint8_t> into) { return ReadExact(fd, into); };
  HandshakeHeader header;
  // A hello that is late, has another name or does not parse closes the connection unanswered and
  // is not counted in hellos_.
  if (!ReadHandshake(read_exact, handshake) || !UnpackHandshakeHeader(handshake, header) ||
      header.Name() != kStreamsHandshakeName ||
      !ParseStreamHelloBody(HandshakeBody(handshake), connection->hello)) {
    return;
  }
  Reply mode;
  std::vector<uint8_t> reply;
  {
    // The hello is recorded and the reply mode read under one lock, so a SetReply made after
    // WaitForHellos has seen this hello affects later ones only. Refused and silent connections
    // are recorded and listed too.
    std::lock_guard lock(mutex_);
    hellos_.push_back(handshake);
    connections_.push_back(connection);
    mode = reply_;
    StreamHelloReply answer;
    answer.accepted = mode != Reply::kRefuse;
    answer.tracks = reply_tracks_;
    BuildStreamHelloReply(answer, reply);
    hello_cv_.notify_all();
  }
  if (mode != Reply::kSilent) WriteAll(fd, reply.data(), reply.size());

  const bool sender = connection->hello.kind == kStreamHelloFromSender;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    // Bytes that a receive connection sends after its hello are never read; it is only watched for
    // a hang-up.
    bool read = sender;
    {
      std::lock_guard lock(mutex_);
      if (sender && not_read_.count(connection->hello.own_user) != 0) read = false;
    }
    // Not reading: only a hang-up (a drop) ends the wait.
    pollfd p{fd, static_cast<short>(read ? POLLIN : POLLRDHUP), 0};
    if (::poll(&p, 1, kPollStepMs) == 0) continue;
    if (!read) {
      if ((p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) break;
      continue;
    }
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Forward(*connection, chunk.data(), static_cast<size_t>(n));
  }
  std::lock_guard lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

void ScriptedRelay::Forward(const Connection& from, const uint8_t* bytes, size_t count) {
  // Under the lock, so that no receiving connection closes while it is written to.
  std::lock_guard lock(mutex_);
  // A chunk from alice's send connection in a conference goes to each receive connection there
  // whose other user is alice. With no match it is dropped, and a failed write to one receiver
  // does not keep it from the rest.
  for (const auto& to : connections_) {
    if (to->hello.kind != kStreamHelloFromReceiver) continue;
    if (to->hello.conference != from.hello.conference) continue;
    if (to->hello.other_user != from.hello.own_user) continue;
    WriteAll(to->fd.get(), bytes, count);
  }
}

}  // namespace morvelta::testing
