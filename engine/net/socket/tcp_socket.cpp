#include "engine/net/socket/tcp_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace morvelta {
namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

TcpSocket::TcpSocket(const kx::Clock& clock) : Socket(kSocketKindTcp, clock) {}

int TcpSocket::WaitWrite(uint32_t* budget_ms) {
  BudgetTimer timer(budget_ms, clock());
  SocketIoControl& w = impl().write;
  if (!w.in_progress) return kSocketFailed;
  for (;;) {
    if (w.done == w.wanted) {
      const int total = w.done;
      EndWrite();
      return total;
    }
    const int polled = AwaitIo(IoDirection::kWrite, POLLOUT, timer);
    if (polled != kIoReady) return polled;
    const ssize_t n = ::send(GetHandle(), impl().write_source + w.done,
                             static_cast<size_t>(w.wanted - w.done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (WouldBlock(errno)) continue;
      w.last_error = errno;
      EndWrite();
      return kSocketFailed;
    }
    w.last_bytes = static_cast<int>(n);
    w.done += static_cast<int>(n);
  }
}

bool TcpSocket::StartRead(uint8_t* destination, int length, bool own) {
  SocketImpl& s = impl();
  if (IsReading() || GetHandle() < 0 || length < 0 || length > kMaxSocketTransferBytes) {
    return false;
  }
  if (own) {
    s.read_owned = std::make_unique_for_overwrite<uint8_t[]>(length > 0 ? length : 1);
    destination = s.read_owned.get();
  } else if (length > 0 && destination == nullptr) {
    return false;
  }
  // Nothing is read here: the data must stay in the socket to make it readable for the
  // wait that finishes the read.
  s.read_destination = destination;
  s.own_buffer_read = own;
  s.read.Start(length);
  return true;
}

bool TcpSocket::StartReadOwn(int length) { return StartRead(nullptr, length, true); }

bool TcpSocket::StartReadInto(void* buffer, int length) {
  return StartRead(static_cast<uint8_t*>(buffer), length, false);
}

int TcpSocket::FinishRead(std::unique_ptr<uint8_t[]>* out) {
  SocketImpl& s = impl();
  const int total = s.read.done;
  if (s.own_buffer_read) {
    if (out == nullptr) {
      EndRead();
      return kSocketFailed;
    }
    *out = std::move(s.read_owned);
  } else if (out != nullptr) {
    out->reset();
  }
  EndRead();
  return total;
}

int TcpSocket::WaitRead(uint32_t* budget_ms, std::unique_ptr<uint8_t[]>* out, bool allow_partial) {
  BudgetTimer timer(budget_ms, clock());
  SocketIoControl& r = impl().read;
  if (!r.in_progress) return kSocketFailed;
  // A zero-length read only watches: data arriving or the peer closing both end it with -1,
  // and nothing is consumed.
  const short events = r.wanted == 0 ? static_cast<short>(POLLIN | POLLRDHUP) : POLLIN;
  // Bytes that are there already are taken without a poll first (a stream receiver reads a
  // header and a payload per frame); a zero-length read and a cancelled socket always wait.
  bool try_first = r.wanted > 0 && !IsCancelled();
  for (;;) {
    if (!try_first) {
      const int polled = AwaitIo(IoDirection::kRead, events, timer);
      if (polled != kIoReady) return polled;
    }
    try_first = false;
    if (r.wanted == 0) {
      r.last_bytes = 0;
      EndRead();
      return kSocketFailed;
    }
    const ssize_t n = ::recv(GetHandle(), impl().read_destination + r.done,
                             static_cast<size_t>(r.wanted - r.done), MSG_DONTWAIT);
    if (n == 0) {  // the peer closed
      r.last_bytes = 0;
      r.last_error = 0;
      EndRead();
      return kSocketFailed;
    }
    if (n < 0) {
      if (WouldBlock(errno)) continue;
      r.last_error = errno;
      EndRead();
      return kSocketFailed;
    }
    r.last_bytes = static_cast<int>(n);
    r.done += static_cast<int>(n);
    if (r.done == r.wanted || allow_partial) return FinishRead(out);
  }
}

int TcpSocket::Accept(Socket& listener, uint32_t* budget_ms, bool tune) {
  if (GetState() != kSocketStateNone || listener.GetState() != kSocketStateListening ||
      IsCancelled()) {
    return kSocketFailed;
  }
  const int readable = listener.WaitReadable(budget_ms);
  if (readable == 0) return kSocketPending;
  if (readable < 0) return kSocketFailed;
  const int fd = ::accept4(listener.GetHandle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    impl().read.last_error = errno;
    // Another accept took the connection, or it was dropped before we got it.
    if (WouldBlock(errno) || errno == ECONNABORTED) return kSocketPending;
    return kSocketFailed;
  }
  AdoptAccepted(fd, listener, tune);
  return 1;
}

}  // namespace morvelta
