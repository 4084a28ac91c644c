/*
 * Moves whole datagrams through the overlapped start/wait pair. StartRead only records the
 * request; WaitRead has ReceiveDatagram fill the shared buffer when no bytes are held, then copies
 * out the wanted piece. Each wait draws on the caller's budget, and a time-out leaves the transfer
 * in progress, so the next wait resumes it.
 */
#include "engine/net/socket/udp_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/net/socket/socket_poll.h"

namespace morvelta {
namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

UdpSocket::UdpSocket(const kx::Clock& clock) : Socket(kSocketKindUdp, clock) {}

int UdpSocket::WaitWrite(uint32_t* budget_ms) {
  BudgetTimer timer(budget_ms, clock());
  SocketIoControl& w = impl().write;
  if (!w.in_progress) return kSocketFailed;
  for (;;) {
    // A write already marked complete only has its count collected here; sending again would put a
    // second datagram on the wire.
    if (w.done == w.wanted && w.signalled_now) {
      const int total = w.done;
      EndWrite();
      return total;
    }
    const int polled = AwaitIo(IoDirection::kWrite, POLLOUT, timer);
    if (polled != kIoReady) return polled;
    const ssize_t n = SendOnce(impl().write_source, static_cast<size_t>(w.wanted));
    // The socket can refuse although poll() reported it writable; the next round waits on the same
    // timer, so retries do not renew the budget.
    if (n < 0 && WouldBlock(errno)) continue;
    const int total = w.wanted;
    if (n != total) {  // a datagram goes out whole or not at all
      w.last_error = n < 0 ? errno : EMSGSIZE;
      EndWrite();
      return kSocketFailed;
    }
    EndWrite();
    return total;
  }
}

bool UdpSocket::StartRead(uint8_t* destination, int length, bool own) {
  SocketImpl& s = impl();
  // The upper limit is the receive buffer's size: no datagram could fill a longer read.
  if (IsReading() || GetHandle() < 0 || length < 0 || length > kDatagramBufferBytes) return false;
  if (!own && length > 0 && destination == nullptr) return false;
  s.read_destination = destination;
  s.own_buffer_read = own;
  s.read.Start(length);
  // Tells the caller that earlier bytes can be served without I/O.
  // StreamChannelImpl::StartHeaderRead relies on it to detect bytes left behind a frame.
  s.read.signalled_now = s.DatagramLeft() > 0;
  return true;
}

bool UdpSocket::StartReadOwn(int length) { return StartRead(nullptr, length, true); }

bool UdpSocket::StartReadInto(void* buffer, int length) {
  return StartRead(static_cast<uint8_t*>(buffer), length, false);
}

int UdpSocket::ReceiveDatagram(BudgetTimer& timer) {
  SocketImpl& s = impl();
  // Allocated on the first receive and kept for later ones, so a socket that only sends never pays
  // for it.
  if (!s.datagram) s.datagram = std::make_unique_for_overwrite<uint8_t[]>(kDatagramBufferBytes);
  for (;;) {
    const int polled = AwaitIo(IoDirection::kRead, POLLIN, timer);
    if (polled != kIoReady) return polled;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(GetHandle(), s.datagram.get(), kDatagramBufferBytes, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      // ECONNREFUSED reports an earlier datagram that nobody received, not this read.
      if (WouldBlock(errno) || errno == ECONNREFUSED) continue;
      s.read.last_error = errno;
      EndRead();
      return kSocketFailed;
    }
    // The received address and port are in network byte order, the stored peer in host order,
    // hence the conversion before comparing.
    if (s.datagram_peer_set && (ntohl(from.sin_addr.s_addr) != s.datagram_peer_address ||
                                ntohs(from.sin_port) != s.datagram_peer_port)) {
      continue;  // not from the peer: what connect() would have filtered
    }
    s.read.last_bytes = static_cast<int>(n);
    if (n == 0) {  // an empty datagram completes with nothing, as a closed stream
      EndRead();
      return kSocketFailed;
    }
    s.datagram_bytes = static_cast<int>(n);
    s.datagram_served = 0;
    return 1;
  }
}

int UdpSocket::WaitRead(uint32_t* budget_ms, std::unique_ptr<uint8_t[]>* out, bool allow_partial) {
  BudgetTimer timer(budget_ms, clock());
  SocketImpl& s = impl();
  SocketIoControl& r = s.read;
  if (!r.in_progress) return kSocketFailed;
  if (r.wanted == 0) {
    // Only watches, like the stream form: any datagram ends it with -1 and stays queued.
    if (s.DatagramLeft() == 0) {
      // Only a time-out leaves the read in progress; readiness, cancel and failure all end it
      // below.
      switch (PollSocket(GetHandle(), POLLIN, CancelFd(), timer)) {
        case PollOutcome::kTimedOut:
          return kSocketPending;
        default:
          break;
      }
    }
    EndRead();
    return kSocketFailed;
  }
  if (s.DatagramLeft() == 0) {
    const int got = ReceiveDatagram(timer);
    if (got != 1) return got;
  }
  const int left = s.DatagramLeft();
  // With 20 bytes left and 50 wanted, the read fails and the 20 are marked served, so the next
  // read starts on a fresh datagram. With allow_partial it returns 20.
  if (left < r.wanted && !allow_partial) {
    s.datagram_served = s.datagram_bytes;  // the short datagram is dropped
    EndRead();
    return kSocketFailed;
  }
  const int take = std::min(left, r.wanted);
  uint8_t* to = s.read_destination;
  std::unique_ptr<uint8_t[]> owned;
  if (s.own_buffer_read) {
    if (out == nullptr) {
      EndRead();
      return kSocketFailed;
    }
    // Sized for the wanted length and left uninitialised: after a partial read only the first
    // `take` bytes hold data, so the caller must go by the returned count.
    owned = std::make_unique_for_overwrite<uint8_t[]>(r.wanted);
    to = owned.get();
  }
  std::memcpy(to, s.datagram.get() + s.datagram_served, static_cast<size_t>(take));
  s.datagram_served += take;
  // A 108-byte datagram read as 8 and then 100 bytes goes from served 8 to 108, and both counters
  // return to 0, so the next read receives again.
  if (s.datagram_served == s.datagram_bytes) s.datagram_served = s.datagram_bytes = 0;
  // For a read into the caller's own buffer `owned` is empty, so *out is cleared.
  if (out != nullptr) *out = std::move(owned);
  EndRead();
  return take;
}

}  // namespace morvelta
