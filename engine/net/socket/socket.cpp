/*
 * Drives an IPv4 socket whose reads and writes are started first and then waited for, within a
 * time budget. SocketImpl holds the shared state: the descriptor, one control block per direction
 * and the buffers. A write tries to send at once, then either fails through EndWrite or stays in
 * progress with its byte count. Create opens a descriptor only from the none state, to which Close
 * returns. CloseSocketHandle cancels by shutdown alone, and the descriptor is swapped under
 * fd_mutex, so a cancel cannot hit a number the system has reused.
 */
#include "engine/net/socket/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/net/socket/ipv4_address.h"
#include "engine/net/socket/socket_poll.h"

namespace morvelta {
namespace {

// EINTR belongs here because an interrupted attempt moved no data and can be repeated.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

std::string PortText(const sockaddr_in& address) { return std::to_string(ntohs(address.sin_port)); }

}  // namespace

void CloseSocketHandle(Socket& socket) {
  SocketImpl& impl = *socket.impl_;
  // Keeps the owner from closing the descriptor between the test and the shutdown. With the flag
  // set under the same lock, ReplaceFd either sees it or has already installed the descriptor that
  // is shut down here.
  std::lock_guard<std::mutex> lock(impl.fd_mutex);
  impl.cancelled.store(true, std::memory_order_release);
  // The cancel descriptor first, so that a wait woken by the shutdown already sees it.
  impl.cancel.Set();
  // shutdown wakes a poll or recv on the descriptor; close would not, and would free the
  // number for reuse while the owner still holds it.
  if (impl.fd >= 0) ::shutdown(impl.fd, SHUT_RDWR);
}

Socket::Socket(int kind, const kx::Clock& clock)
    : impl_(std::make_unique<SocketImpl>(kind)), clock_(clock) {}

Socket::~Socket() { Close(); }

bool Socket::SetBufferHeap(void* /*heap*/, void* /*lock*/) { return !IsBusy(); }

// Only a flag is recorded; GetWriteEvent builds its handle from the descriptor on demand.
bool Socket::CreateWriteEvent() {
  impl_->write_event = true;
  return true;
}

bool Socket::CreateReadEvent() {
  impl_->read_event = true;
  return true;
}

void Socket::CloseWriteEvent() { impl_->write_event = false; }
void Socket::CloseReadEvent() { impl_->read_event = false; }

kx::WaitHandle Socket::GetWriteEvent() const {
  const SocketIoControl& w = impl_->write;
  if (!w.in_progress || impl_->fd < 0) return kx::WaitHandle{};
  // signalled_now makes the handle ready at once for a write that already went out whole, even if
  // the descriptor is not writable.
  return kx::WaitHandle::Readiness(impl_->fd, POLLOUT, w.signalled_now);
}

kx::WaitHandle Socket::GetReadEvent() const {
  const SocketIoControl& r = impl_->read;
  if (!r.in_progress || impl_->fd < 0) return kx::WaitHandle{};
  // Bytes left of a datagram serve the next read without new I/O.
  const bool now = r.signalled_now || impl_->DatagramLeft() > 0;
  // A read of 0 bytes also watches for the peer ending its sending side.
  const short events = r.wanted == 0 ? static_cast<short>(POLLIN | POLLRDHUP) : POLLIN;
  return kx::WaitHandle::Readiness(impl_->fd, events, now);
}

bool Socket::SetBufferSizes(int send_bytes, int receive_bytes) {
  const auto in_range = [](int bytes) {
    return bytes >= kDefaultSocketBufferBytes && bytes <= kMaxSocketBufferBytes;
  };
  if (!in_range(send_bytes) || !in_range(receive_bytes)) return false;
  if (impl_->state != kSocketStateConnected) return true;
  bool ok = true;
  // The default size means leave this direction alone, and a size already recorded is not set
  // again.
  if (send_bytes != kDefaultSocketBufferBytes && send_bytes != impl_->send_buffer_bytes) {
    impl_->send_buffer_bytes = send_bytes;
    ok = ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDBUF, &send_bytes, sizeof send_bytes) == 0 && ok;
  }
  if (receive_bytes != kDefaultSocketBufferBytes && receive_bytes != impl_->receive_buffer_bytes) {
    impl_->receive_buffer_bytes = receive_bytes;
    // The call stands left of ok, so it runs even when the send size failed.
    ok =
        ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes) == 0 &&
        ok;
  }
  return ok;
}

// Changes the kernel's buffer size and does not discard queued bytes; Linux raises the 0 to its
// own minimum. A second call in a row returns false because the recorded size is already 0.
bool Socket::ClearReceiveBuffer() {
  if (impl_->state != kSocketStateConnected || impl_->receive_buffer_bytes == 0) return false;
  const int zero = 0;
  if (::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &zero, sizeof zero) != 0) return false;
  impl_->receive_buffer_bytes = 0;
  return true;
}

bool Socket::ClearSendBuffer() {
  if (impl_->state != kSocketStateConnected || impl_->send_buffer_bytes == 0) return false;
  const int zero = 0;
  if (::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0) return false;
  impl_->send_buffer_bytes = 0;
  return true;
}

// Joins the pieces into one buffer owned by the socket, so the caller may release them on return
// and a datagram leaves as a single packet.
bool Socket::GatherWrite(std::span<const WritePiece> pieces) {
  if (IsWriting() || impl_->fd < 0) return false;
  uint64_t total = 0;
  for (const WritePiece& piece : pieces) {
    if (piece.length > 0 && piece.data == nullptr) return false;
    total += piece.length;
    if (total > static_cast<uint64_t>(kMaxSocketTransferBytes)) return false;
  }
  impl_->write_owned = std::make_unique_for_overwrite<uint8_t[]>(total > 0 ? total : 1);
  uint8_t* to = impl_->write_owned.get();
  for (const WritePiece& piece : pieces) {
    // An empty piece may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (piece.length == 0) continue;
    std::memcpy(to, piece.data, piece.length);
    to += piece.length;
  }
  return StartWrite(impl_->write_owned.get(), static_cast<int>(total));
}

bool Socket::Write(const void* buffer, int length) {
  if (IsWriting() || impl_->fd < 0) return false;
  if (length < 0 || length > kMaxSocketTransferBytes || (length > 0 && buffer == nullptr)) {
    return false;
  }
  // The bytes are not copied: write_source keeps the caller's pointer, so the buffer must outlive
  // the write.
  return StartWrite(static_cast<const uint8_t*>(buffer), length);
}

bool Socket::StartWrite(const uint8_t* source, int length) {
  SocketIoControl& w = impl_->write;
  impl_->write_source = source;
  w.Start(length);
  if (IsCancelled()) {
    w.last_error = ECANCELED;
    EndWrite();
    return false;
  }
  // One try at once: a write that goes out whole must be reported without waiting for a
  // writable descriptor, which a full send buffer may never give again.
  const ssize_t sent = SendOnce(source, static_cast<size_t>(length));
  if (sent < 0) {
    // True means started, not finished: the write stays in progress with nothing sent yet.
    if (WouldBlock(errno)) return true;
    w.last_error = errno;
    EndWrite();
    return false;
  }
  w.last_bytes = static_cast<int>(sent);
  // A datagram cannot be continued in a second packet, so a short count is an error here.
  if (impl_->kind == kSocketKindUdp && sent != length) {
    w.last_error = EMSGSIZE;
    EndWrite();
    return false;
  }
  w.done = static_cast<int>(sent);
  // TCP may take a part: with 600 of 1000 bytes accepted this is false and the write stays in
  // progress. A TCP write of 0 bytes is complete at once.
  w.signalled_now = w.done == w.wanted;
  return true;
}

ssize_t Socket::SendOnce(const uint8_t* bytes, size_t length) {
  if (!impl_->datagram_peer_set) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a signal that ends the process
    // by default. MSG_DONTWAIT avoids blocking whatever the descriptor's own mode.
    return ::send(impl_->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(impl_->datagram_peer_address);
  to.sin_port = htons(impl_->datagram_peer_port);
  return ::sendto(impl_->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Socket::EndWrite() {
  impl_->write.Clear();
  // Cleared together with write_owned, since it may point into that buffer.
  impl_->write_source = nullptr;
  impl_->write_owned.reset();
}

void Socket::EndRead() {
  impl_->read.Clear();
  impl_->read_destination = nullptr;
  impl_->read_owned.reset();
  impl_->own_buffer_read = false;
}

// A timeout leaves the operation in progress, so the caller can wait again; a cancel or poll
// failure records the error and ends that direction.
int Socket::AwaitIo(IoDirection direction, short events, BudgetTimer& timer) {
  int error = 0;
  switch (PollSocket(impl_->fd, events, CancelFd(), timer)) {
    case PollOutcome::kReady:
      return kIoReady;
    case PollOutcome::kTimedOut:
      return kSocketPending;
    case PollOutcome::kCancelled:
      error = ECANCELED;
      break;
    case PollOutcome::kFailed:
      // Saved before another call can overwrite errno.
      error = errno;
      break;
  }
  if (direction == IoDirection::kWrite) {
    impl_->write.last_error = error;
    EndWrite();
  } else {
    impl_->read.last_error = error;
    EndRead();
  }
  return kSocketFailed;
}

void Socket::Close() {
  EndWrite();
  EndRead();
  impl_->datagram.reset();
  impl_->datagram_bytes = 0;
  impl_->datagram_served = 0;
  int old = -1;
  {
    // Only the swap needs the lock: once the field is -1, CloseSocketHandle can no longer reach
    // the old number, and the slower calls run outside.
    std::lock_guard<std::mutex> lock(impl_->fd_mutex);
    old = impl_->fd;
    impl_->fd = -1;
  }
  if (old >= 0) {
    // The comparison relies on the state values being ordered from none upwards.
    if (impl_->state >= kSocketStateBound) ::shutdown(old, SHUT_RDWR);
    ::close(old);
  }
  impl_->state = kSocketStateNone;
}

// Takes ownership of fd and closes the descriptor it replaces.
void Socket::ReplaceFd(int fd) {
  int old = -1;
  {
    std::lock_guard<std::mutex> lock(impl_->fd_mutex);
    old = impl_->fd;
    impl_->fd = fd;
    // A cancel that came before this descriptor existed still applies to it.
    if (fd >= 0 && impl_->cancelled.load(std::memory_order_acquire)) ::shutdown(fd, SHUT_RDWR);
  }
  if (old >= 0) ::close(old);
}

bool Socket::Create(int kind) {
  // A repeated call opens nothing new and succeeds if the kind matches; the kind itself is fixed
  // at construction.
  if (impl_->state != kSocketStateNone) return impl_->kind == kind;
  if (impl_->kind != kind) return false;
  const int type = kind == kSocketKindTcp ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = kind == kSocketKindTcp ? IPPROTO_TCP : IPPROTO_UDP;
  // Non-blocking because waiting is left to poll with the budget; close-on-exec keeps the
  // descriptor out of programs the process starts.
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    impl_->write.last_error = errno;
    return false;
  }
  ReplaceFd(fd);
  impl_->state = kSocketStateCreated;
  return true;
}

bool Socket::CreateTcp() { return Create(kSocketKindTcp); }
bool Socket::CreateUdp() { return Create(kSocketKindUdp); }

// Each pair of texts changes only if its query succeeds, so an unconnected socket keeps the peer
// texts it had.
void Socket::RecordEndpoints() {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    impl_->local_address = FormatDottedAddress(ntohl(address.sin_addr.s_addr));
    impl_->local_port = PortText(address);
  }
  address = {};
  // The length is both input and output, so it is set again before the second query.
  size = sizeof address;
  if (::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    impl_->peer_address = FormatDottedAddress(ntohl(address.sin_addr.s_addr));
    impl_->peer_port = PortText(address);
  }
}

// Turns off the batching of small writes, then reads the option back to confirm that it took
// effect.
bool Socket::Tune(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return false;
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 && value != 0;
}

void Socket::AdoptAccepted(int fd, const Socket& listener, bool tune) {
  ReplaceFd(fd);
  impl_->state = kSocketStateConnected;
  impl_->origin = kSocketOriginAccepted;
  RecordEndpoints();
  // The bound endpoint comes from the listener; it can differ from the local address recorded
  // above when the listener is bound to all interfaces.
  impl_->bound_address = listener.BoundAddress();
  impl_->bound_port = listener.BoundPort();
  if (tune) Tune(fd);
}

}  // namespace morvelta
