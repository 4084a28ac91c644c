// StreamChannelImpl: starts, resets, installing and dropping connections, and the calls of the
// connect thread and the acceptor. Send and Receive are in channel_send.cpp and
// channel_receive.cpp.

#include "engine/net/stream/stream_channel_impl.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/socket/ipv4_address.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/stream/direct_udp.h"
#include "engine/net/stream/stream_acceptor.h"
#include "engine/net/stream/stream_connect_threads.h"
#include "engine/net/stream/stream_dial.h"

namespace morvelta {
namespace {

// An embedded NUL is refused as well as too many characters. An empty name passes, so Start tests
// the target for that separately.
bool NameFits(std::string_view name) {
  return name.size() <= kMaxStreamNameChars && name.find('\0') == std::string_view::npos;
}

}  // namespace

StreamChannelImpl::StreamChannelImpl(int kind, uint64_t number, const kx::Clock& clock)
    : kind_(kind), number_(number), clock_(clock) {
  // Without a socket the wait handle follows the connected event, which a reset sets, so a waiting
  // reader also wakes when the channel ends.
  wait_handle_.Watch(connected_.fd());
}

StreamChannelImpl::~StreamChannelImpl() = default;

// Fixes the channel's lock order: the write mutex, then the read mutex. Taking them the other way
// round could deadlock with a thread in here.
void StreamChannelImpl::LockBoth(Lock& write, Lock& read) {
  write = Lock(write_mutex_);
  read = Lock(read_mutex_);
}

// Goes from holding one mutex to holding both without breaking that order. A caller that holds
// just the read mutex gives it up for a moment, so the channel may be reset or reconnected in
// between and must be looked at again afterwards.
void StreamChannelImpl::CompleteBoth(Lock& write, Lock& read) {
  if (write.owns_lock() && read.owns_lock()) return;
  if (read.owns_lock()) read.unlock();
  if (!write.owns_lock()) write = Lock(write_mutex_);
  read = Lock(read_mutex_);
}

void StreamChannelImpl::SetConnectedLocked(bool connected) {
  connected_flag_.store(connected, std::memory_order_release);
  if (connected) {
    connected_.Set();
  } else {
    connected_.Reset();
  }
}

// Forgetting the event after the signal makes it fire once per start; later reconnections do not
// touch it.
void StreamChannelImpl::SignalDoneLocked() {
  if (done_ != nullptr) done_->Set();
  done_ = nullptr;
}

// The cancel object covers the dial from its start, `dialing_` the socket announced later by
// TrackDialLocked, so how far the thread has got decides which of them exist.
void StreamChannelImpl::CancelDialLocked() {
  if (dial_cancel_) dial_cancel_->Cancel();
  dial_cancel_.reset();
  if (dialing_) CloseSocketHandle(*dialing_);
  dialing_.reset();
}

// Needs both mutexes. Ends the current start and wipes what belonged to it; the tune flag and the
// peer addresses stay for the next one. It is also called on an idle channel, where it still
// raises the generation.
void StreamChannelImpl::ResetLocked() {
  CancelDialLocked();
  // The registration moves to the event before the socket closes, as Watch requires.
  wait_handle_.Watch(connected_.fd());
  if (socket_) socket_->Close();
  socket_.reset();
  send_header_ = {};
  send_frame_bytes_ = 0;
  last_send_tick_ms_ = 0;
  send_clock_ms_ = 0;
  send_stalled_ = false;
  receive_header_ = {};
  phase_ = Phase::kHeader;
  payload_bytes_ = 0;
  send_timeouts_ms_.store(0);
  receive_timeouts_ms_.store(0);
  conference_.clear();
  own_user_.clear();
  other_user_.clear();
  target_.clear();
  started_tracks_ = TrackTable();
  tracks_ = TrackTable();
  // Whatever connect thread still runs serves a start that is over.
  connect_thread_running_ = false;
  // A connect thread that is still running holds the old number, so TrackDialLocked and
  // FinishConnectLocked will turn it away.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  state_.store(kStreamStateIdle, std::memory_order_release);
  // Set although there is no connection: it ends the wait in Start and makes the wait handle
  // readable. Generation and state are already changed by then, so whoever wakes can tell a reset
  // from a connection.
  SetConnectedLocked(true);
  SignalDoneLocked();
}

// The end before destruction. Unlike a reset it leaves the wait handle watching nothing and drops
// `done_` without signalling it.
void StreamChannelImpl::CloseLocked() {
  Lock write;
  Lock read;
  LockBoth(write, read);
  CancelDialLocked();
  wait_handle_.Watch(-1);
  if (socket_) socket_->Close();
  socket_.reset();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  state_.store(kStreamStateIdle, std::memory_order_release);
  done_ = nullptr;
}

// The common last step of accepted, dialled and direct UDP connections, with both mutexes held. It
// returns nothing when it fails: the new socket is closed and the channel reset, which the state
// then shows.
void StreamChannelImpl::InstallLocked(std::shared_ptr<Socket> socket,
                                      const TrackTable& negotiated) {
  // Each side keeps only the buffer of its own direction.
  if (kind_ == kSendChannelKind) {
    socket->ClearReceiveBuffer();
  } else {
    socket->ClearSendBuffer();
  }
  socket->CreateWriteEvent();
  socket->CreateReadEvent();
  // Registered before the previous socket closes, so the registration removed is its own.
  if (!wait_handle_.Watch(socket->GetHandle())) {
    socket->Close();
    ResetLocked();
    return;
  }
  if (socket_) socket_->Close();
  socket_ = std::move(socket);
  connected_at_ms_ = clock_.NowMs();
  tracks_ = negotiated;
  // A frame partly sent or read belonged to the previous connection; the new one starts at a
  // header.
  send_frame_bytes_ = 0;
  phase_ = Phase::kHeader;
  connect_thread_running_ = false;
  SetConnectedLocked(true);
  SignalDoneLocked();
}

// Loses the connection but not the start: names, tracks, state and generation stay, so that a new
// connection can be installed under them. Clearing the event makes waiters wait again.
void StreamChannelImpl::DropSocketLocked() {
  wait_handle_.Watch(connected_.fd());
  SetConnectedLocked(false);
  if (socket_) socket_->Close();
  socket_.reset();
  send_frame_bytes_ = 0;
  phase_ = Phase::kHeader;
}

// An accepting channel just waits for the acceptor's next offer, while a connecting one has to
// dial again and is reset if no thread can be started. Direct UDP has nobody to reconnect to, so
// it is reset.
void StreamChannelImpl::ReplaceConnectionLocked() {
  const int state = State();
  if (state == kStreamStateAccepting) {
    DropSocketLocked();
  } else if (state == kStreamStateConnecting) {
    DropSocketLocked();
    if (!StartConnectThreadLocked()) ResetLocked();
  } else {
    ResetLocked();
  }
}

// Needs both mutexes. Everything the thread uses is copied into the dial, which names the channel
// by number and generation instead of pointing to it. A thread already running counts as success.
bool StreamChannelImpl::StartConnectThreadLocked() {
  if (connect_thread_running_) return true;
  StreamHello hello;
  hello.kind = kind_ == kSendChannelKind ? kStreamHelloFromSender : kStreamHelloFromReceiver;
  hello.conference = conference_;
  hello.own_user = own_user_;
  hello.other_user = other_user_;
  hello.tracks = started_tracks_;
  char own_name[kMaxStreamNameChars + 1];
  size_t needed = 0;
  if (NetGetLocalEndpoint(own_name, sizeof own_name, &needed) != nullptr) {
    hello.own_endpoint = own_name;
  }
  StreamDial dial;
  dial.number = number_;
  dial.kind = kind_;
  dial.generation = Generation();
  dial.target = target_;
  dial.timeout_ms = timeout_ms_.load();
  dial.tune = tune_;
  dial.cancel = std::make_shared<ConnectCancel>();
  // An empty hello (no own endpoint name yet) makes the thread fail, which resets the channel.
  BuildStreamHello(hello, dial.hello);
  // Copied out first, because the dial is moved into the closure below.
  std::shared_ptr<ConnectCancel> cancel = dial.cancel;
  // The mutexes are still held, so even a thread that finishes at once waits in
  // FinishConnectLocked until the flag and the cancel object are stored.
  connect_thread_running_ =
      StreamConnectThreads::Get().Start([dial = std::move(dial)] { RunStreamDial(dial); });
  if (connect_thread_running_) dial_cancel_ = std::move(cancel);
  return connect_thread_running_;
}

// Addresses are compared as text, so an entry must be spelled exactly as the socket reports its
// peer.
bool StreamChannelImpl::PeerAllowedLocked(const std::string& remote) const {
  return std::find(peer_addresses_.begin(), peer_addresses_.end(), remote) != peer_addresses_.end();
}

// Checks and starts under both mutexes, then, if asked to wait, does so without them. Any failure
// before the wait goes through ResetLocked, so the channel is idle again with its event set.
bool StreamChannelImpl::Start(int mode, const StreamStart& start) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  if (State() != kStreamStateIdle) return false;
  ResetLocked();
  // The reset has just set the event; left so, the wait below would end at once.
  SetConnectedLocked(false);
  const auto tracks = TrackTable::FromStart(start.tracks, start.track_count);
  if (!NameFits(start.conference) || !NameFits(start.own_user) || !NameFits(start.other_user) ||
      !NameFits(start.target) || start.target.empty() || !tracks ||
      start.timeout_ms < kMinStreamTimeoutMs || start.timeout_ms > kMaxStreamTimeoutMs) {
    ResetLocked();
    return false;
  }
  conference_ = start.conference;
  own_user_ = start.own_user;
  other_user_ = start.other_user;
  target_ = start.target;
  started_tracks_ = *tracks;
  tracks_ = *tracks;
  timeout_ms_.store(start.timeout_ms);
  last_heard_ms_.store(clock_.NowMs());
  state_.store(mode, std::memory_order_release);
  bool started = false;
  // Any other mode leaves `started` false and the start is undone.
  if (mode == kStreamStateAccepting) {
    started =
        NetRegisterHandshakeHandler(kStreamsHandshakeName, StreamAcceptor, nullptr, tune_) > 0;
  } else if (mode == kStreamStateConnecting) {
    started = StartConnectThreadLocked();
  }
  if (!started) {
    ResetLocked();
    return false;
  }
  // Taken after the last step that can fail, so a refused start does not signal the caller's
  // event.
  if (start.done != nullptr) done_ = start.done;
  const uint64_t generation = Generation();
  // The acceptor and the connect thread need both mutexes to install a connection, so waiting with
  // them held would shut out what is waited for.
  read.unlock();
  write.unlock();
  if (!start.wait) return true;

  // A reset sets the event too, so the generation decides. If this start is generation 5, a
  // connection leaves it at 5 and the answer is true; a Reset on another thread makes it 6 and the
  // answer is false.
  if (connected_.Wait(start.timeout_ms)) {
    LockBoth(write, read);
    return Generation() == generation && State() == mode;
  }
  LockBoth(write, read);
  // With another generation the channel may already serve a newer start, which this time-out must
  // not end.
  if (Generation() == generation) ResetLocked();
  return false;
}

bool StreamChannelImpl::StartDirectUdp(uint16_t port, std::string_view peer_host) {
  if (port == 0 || peer_host.empty()) return false;
  Lock write;
  Lock read;
  LockBoth(write, read);
  if (State() != kStreamStateIdle) return false;
  // Looked up before anything is changed, so a peer outside our networks leaves the channel
  // untouched.
  const auto local = FindLocalAddressOnNetwork(peer_host);
  const auto classful = GetBroadcastAddress(peer_host);
  if (!local || !classful) return false;
  ResetLocked();
  SetConnectedLocked(false);
  std::shared_ptr<Socket> socket = OpenDirectUdpSocket(kind_, port, peer_host, *local, *classful);
  if (!socket) {
    ResetLocked();
    return false;
  }
  started_tracks_ = TrackTable::All();
  last_heard_ms_.store(clock_.NowMs());
  // Stored before the install, because a failing install resets the channel to idle and a later
  // store would hide that.
  state_.store(kStreamStateDirectUdp, std::memory_order_release);
  InstallLocked(std::move(socket), TrackTable::All());
  return State() == kStreamStateDirectUdp;
}

void StreamChannelImpl::Reset() {
  Lock write;
  Lock read;
  LockBoth(write, read);
  ResetLocked();
}

void StreamChannelImpl::SetSocketMode(bool tune) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  tune_ = tune;
}

void StreamChannelImpl::SetPeerAddresses(std::vector<std::string> addresses) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  peer_addresses_ = std::move(addresses);
}

TrackTable StreamChannelImpl::Tracks() {
  Lock write;
  Lock read;
  LockBoth(write, read);
  return tracks_;
}

std::string StreamChannelImpl::PeerAddress() {
  Lock write;
  Lock read;
  LockBoth(write, read);
  return socket_ ? socket_->PeerAddress() : std::string();
}

bool StreamChannelImpl::ResetIfOfLocked(std::string_view conference) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  // An idle or direct UDP channel has an empty conference name, so an empty argument would match
  // all of those.
  if (conference.empty() || conference_ != conference) return false;
  ResetLocked();
  return true;
}

std::optional<int64_t> StreamChannelImpl::ConnectedForIfOfLocked(std::string_view conference) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  if (conference.empty() || conference_ != conference) return std::nullopt;
  if (!socket_) return -1;
  // Counted from the latest install: a channel connected for an hour and redialled 3 seconds ago
  // answers about 3,000.
  return kx::ElapsedMs(clock_.NowMs(), connected_at_ms_);
}

// Called under the list's lock. A channel with own user A and other user B matches a hello whose
// own user is B and other user A. The socket is taken over or closed unless the answer is
// kNotMatched, which leaves it with the caller for the next channel.
AcceptOutcome StreamChannelImpl::OfferLocked(const StreamHello& hello,
                                             std::shared_ptr<TcpSocket>& socket) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  // The two sides of a conference give their user names in opposite order.
  if (State() != kStreamStateAccepting || conference_ != hello.conference ||
      other_user_ != hello.own_user || own_user_ != hello.other_user ||
      target_ != hello.own_endpoint) {
    return AcceptOutcome::kNotMatched;
  }
  // Names are all a hello proves: a connection from elsewhere neither joins a channel whose
  // peer is known nor takes over a live connection.
  const std::string& remote = socket->PeerAddress();
  // With two allowed addresses and a live connection from the first, the second is refused, while
  // a new connection from the first replaces the old one.
  if (!PeerAllowedLocked(remote) || (socket_ && socket_->PeerAddress() != remote)) {
    return AcceptOutcome::kNotMatched;
  }
  StreamHelloReply reply;
  // The reply lists all started tracks, not the common ones, since the dialling side intersects
  // them itself in FinishConnectLocked. With 1, 2, 3 here and 2, 3, 4 there, both sides arrive at
  // 2, 3.
  reply.tracks = started_tracks_;
  std::vector<uint8_t> bytes;
  uint32_t budget_ms = timeout_ms_.load();
  if (!BuildStreamHelloReply(reply, bytes) || !SendHandshake(*socket, bytes, &budget_ms)) {
    // The caller is gone; the channel goes on waiting for its peer.
    socket->Close();
    socket.reset();
    return AcceptOutcome::kClosed;
  }
  TrackTable negotiated = started_tracks_;
  negotiated.IntersectWith(hello.tracks);
  InstallLocked(std::move(socket), negotiated);
  socket.reset();
  return AcceptOutcome::kInstalled;
}

// Makes the socket being dialled known, so that a reset can close it under the connect thread.
// False tells that thread its start is over.
bool StreamChannelImpl::TrackDialLocked(uint64_t generation,
                                        const std::shared_ptr<Socket>& socket) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  if (Generation() != generation || State() != kStreamStateConnecting) return false;
  dialing_ = socket;
  return true;
}

void StreamChannelImpl::FinishConnectLocked(uint64_t generation, std::shared_ptr<Socket> socket,
                                            const TrackTable& reply_tracks) {
  Lock write;
  Lock read;
  LockBoth(write, read);
  // A result for an earlier start is discarded, and its socket closed here because no channel will
  // own it.
  if (Generation() != generation || State() != kStreamStateConnecting) {
    if (socket) socket->Close();
    return;
  }
  // Cleared for both outcomes, so a later reset finds nothing of this finished dial to cancel or
  // close.
  dialing_.reset();
  dial_cancel_.reset();
  // No socket means the dial failed; the reset wakes a waiting start, which then answers false.
  if (!socket) {
    ResetLocked();
    return;
  }
  TrackTable negotiated = started_tracks_;
  negotiated.IntersectWith(reply_tracks);
  InstallLocked(std::move(socket), negotiated);
}

}  // namespace morvelta
