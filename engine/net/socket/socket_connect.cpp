// Socket: listening, connecting and the datagram open.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "engine/net/socket/ipv4_address.h"
#include "engine/net/socket/socket.h"
#include "engine/net/socket/socket_poll.h"

namespace morvelta {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(address);
  out.sin_port = htons(port);
  return out;
}

// Failures worth another try after a pause: nobody listening yet, no route yet, a name
// the resolver could not answer now.
bool IsRetryable(int error) {
  return error == ETIMEDOUT || error == ECONNREFUSED || error == EHOSTUNREACH ||
         error == ENETUNREACH;
}

// Marks a lookup that failed in a retryable way (EAI_NONAME / EAI_AGAIN).
constexpr int kRetryableLookupFailure = ETIMEDOUT;

}  // namespace

bool Socket::Listen(std::string_view host, uint16_t port, int backlog,
                    bool /*conditional_accept*/) {
  // Conditional accept has no counterpart and no caller asks for it.
  if (impl_->kind != kSocketKindTcp || IsCancelled()) return false;
  if (impl_->state > kSocketStateCreated) return false;
  const auto address = ResolveHostAddress(host);
  if (!address || !CreateTcp()) return false;
  // Listeners are re-made at every session connect; earlier accepted connections in
  // TIME_WAIT would otherwise block the bind for a minute.
  const int on = 1;
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in local = MakeAddress(*address, port);
  if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    impl_->read.last_error = errno;
    return false;
  }
  impl_->state = kSocketStateBound;
  impl_->bound_address = FormatDottedAddress(*address);
  impl_->bound_port = std::to_string(port);
  RecordEndpoints();
  if (::listen(impl_->fd, backlog <= 0 ? SOMAXCONN : backlog) != 0) {
    impl_->read.last_error = errno;
    return false;
  }
  impl_->state = kSocketStateListening;
  return true;
}

bool Socket::TryConnectOnce(uint32_t address, uint16_t port, BudgetTimer& timer, int* error) {
  const sockaddr_in remote = MakeAddress(address, port);
  if (::connect(impl_->fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    return true;
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    *error = errno;
    return false;
  }
  switch (PollSocket(impl_->fd, POLLOUT, CancelFd(), timer)) {
    case PollOutcome::kReady:
      break;
    case PollOutcome::kTimedOut:
      *error = ETIMEDOUT;
      return false;
    case PollOutcome::kCancelled:
      *error = ECANCELED;
      return false;
    case PollOutcome::kFailed:
      *error = EBADF;  // the descriptor is not usable
      return false;
  }
  if (IsCancelled()) {
    *error = ECANCELED;
    return false;
  }
  int so_error = 0;
  socklen_t size = sizeof so_error;
  if (::getsockopt(impl_->fd, SOL_SOCKET, SO_ERROR, &so_error, &size) != 0) {
    *error = errno;
    return false;
  }
  if (so_error != 0) {
    *error = so_error;
    return false;
  }
  // A descriptor shut down while connecting reports writable without an error.
  sockaddr_in peer{};
  size = sizeof peer;
  if (::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
    *error = ECONNABORTED;
    return false;
  }
  return true;
}

bool Socket::Connect(std::string_view host, uint16_t port, uint32_t* budget_ms, bool tune) {
  BudgetTimer timer(budget_ms, clock_);
  if (impl_->state > kSocketStateCreated) return false;
  impl_->target_address = std::string(host);
  impl_->target_port = std::to_string(port);
  // The descriptor from CreateTcp serves the first try; after a failed try a Linux socket
  // is unusable, so each further try gets a fresh one.
  bool fresh_needed = impl_->state != kSocketStateCreated;
  for (;;) {
    if (IsCancelled()) return false;
    int error = 0;
    ResolveError lookup = ResolveError::kNone;
    const auto address = ResolveHostAddress(host, &lookup);
    if (!address) {
      if (lookup != ResolveError::kRetryable) return false;
      error = kRetryableLookupFailure;
    } else {
      if (fresh_needed) {
        impl_->state = kSocketStateNone;
        if (!Create(impl_->kind)) return false;
      }
      fresh_needed = true;
      if (TryConnectOnce(*address, port, timer, &error)) {
        impl_->state = kSocketStateConnected;
        impl_->origin = kSocketOriginConnected;
        RecordEndpoints();
        if (tune && impl_->kind == kSocketKindTcp) Tune(impl_->fd);
        return true;
      }
    }
    impl_->write.last_error = error;
    if (error == ENOTSOCK || error == EBADF) {
      Close();
      return false;
    }
    if (!IsRetryable(error) || timer.Exhausted()) return false;
    if (!PauseUnlessCancelled(CancelFd(), kConnectRetryPauseMs, timer)) return false;
    if (timer.Exhausted()) return false;
  }
}

bool Socket::OpenUdp(std::string_view local_host, uint16_t local_port, std::string_view remote_host,
                     uint16_t remote_port) {
  if (impl_->kind != kSocketKindUdp || IsCancelled()) return false;
  if (impl_->state > kSocketStateCreated) return false;
  const auto local = ResolveHostAddress(local_host);
  if (!local) return false;
  return OpenUdpAt(*local, local_port, remote_host, remote_port, true);
}

bool Socket::OpenUdpOnAnyAddress(uint16_t local_port, std::string_view remote_host,
                                 uint16_t remote_port) {
  if (impl_->kind != kSocketKindUdp || IsCancelled()) return false;
  if (impl_->state > kSocketStateCreated) return false;
  return OpenUdpAt(INADDR_ANY, local_port, remote_host, remote_port, false);
}

bool Socket::OpenUdpAt(uint32_t local, uint16_t local_port, std::string_view remote_host,
                       uint16_t remote_port, bool connect_remote) {
  if (!CreateUdp()) return false;
  // Without SO_BROADCAST, connecting to a broadcast address fails (EACCES). SO_REUSEADDR lets
  // the receiving socket on the any-address and the sending one on an own address share the
  // port, as the two directions of one direct stream do on one host.
  const int on = 1;
  if (::setsockopt(impl_->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    impl_->write.last_error = errno;
    return false;
  }
  const sockaddr_in local_address = MakeAddress(local, local_port);
  if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&local_address), sizeof local_address) !=
      0) {
    impl_->read.last_error = errno;
    return false;
  }
  impl_->state = kSocketStateBound;
  impl_->bound_address = FormatDottedAddress(local);
  impl_->bound_port = std::to_string(local_port);
  const auto remote = ResolveHostAddress(remote_host);
  if (!remote) return false;
  if (connect_remote) {
    const sockaddr_in remote_address = MakeAddress(*remote, remote_port);
    if (::connect(impl_->fd, reinterpret_cast<const sockaddr*>(&remote_address),
                  sizeof remote_address) != 0) {
      impl_->write.last_error = errno;
      return false;
    }
  } else {
    impl_->datagram_peer_set = true;
    impl_->datagram_peer_address = *remote;
    impl_->datagram_peer_port = remote_port;
  }
  impl_->state = kSocketStateConnected;
  impl_->origin = kSocketOriginConnected;
  impl_->target_address = std::string(remote_host);
  impl_->target_port = std::to_string(remote_port);
  RecordEndpoints();
  if (!connect_remote) {
    impl_->peer_address = FormatDottedAddress(*remote);
    impl_->peer_port = std::to_string(remote_port);
  }
  return true;
}

}  // namespace morvelta
