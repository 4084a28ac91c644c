#pragma once

// TransportPeer: one remote endpoint the transport talks to: its name, the queue of envelopes
// for it, and its two links (write and read) with their I/O. The transport thread arms the
// links every turn (starting reads and writes as needed and adding their wait entries), hands
// each link event back here, and runs the one-second pass (ageing, keep-alive, dead links).
// A link that fails is closed and reopened by a connect thread; the envelope it was writing
// goes back to the front of the queue.
//
// A peer is dialed when this engine chose to reach it (routing made it); one made for a link
// the endpoint opened to us is not: it only brings envelopes in. It gets no connects, no
// keep-alives and nothing queued until routing dials it.
//
// Threads: the transport thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/transport/peer_host.h"
#include "engine/net/transport/peer_link.h"
#include "engine/net/transport/peer_queue.h"
#include "engine/net/transport/transport_command.h"
#include "engine/net/transport/wait_table.h"

namespace morvelta {

class TransportPeer {
 public:
  TransportPeer(std::string name, PeerHost& host, bool dialed);
  // Closes the links; what is still queued is freed (Shutdown returns it first).
  ~TransportPeer();
  TransportPeer(const TransportPeer&) = delete;
  TransportPeer& operator=(const TransportPeer&) = delete;

  const std::string& name() const { return name_; }
  bool dialed() const { return dialed_; }
  // From now on this engine reaches the peer over links of its own: a write link the peer
  // opened is closed (a connect replaces it once something is queued).
  void Dial();
  uint32_t last_activity_ms() const { return last_activity_ms_; }
  void Touch() { last_activity_ms_ = host_.Now(); }
  size_t queued() const { return queue_.size(); }

  const PeerLink& link(uint8_t direction) const;
  bool HasLink() const { return write_.up() || read_.up(); }
  int LinksUp() const { return (write_.up() ? 1 : 0) + (read_.up() ? 1 : 0); }
  // The longest dead time of the links that are up (0 without one).
  uint32_t DeadTimeMs() const;
  bool ConnectInProgress() const { return write_.connecting || read_.connecting; }
  // The version of the read link's peer; 0 without a read link.
  uint8_t ReadLinkVersion() const { return read_.up() ? read_.peer_version : 0; }
  // The read link was opened by the peer.
  bool ReadLinkAccepted() const { return read_.up() && read_.accepted; }

  // --- Queue ---
  // Appends; the head comes back to its sender when the queue overflows. Then every missing
  // link gets a connect.
  void Append(std::vector<uint8_t> envelope);
  // The envelope becomes the head again; returned to its sender when the queue is full.
  void PutBack(std::vector<uint8_t> envelope);

  // --- Links ---
  // Starts a connect for each link that has neither a socket nor a connect in progress (a
  // dialed peer only).
  void EnsureConnects();
  void ClearConnecting(uint8_t direction);
  // Closes and forgets the link and, for a dialed peer, starts a connect thread for it. The
  // host hears when the link was up.
  void Reconnect(uint8_t direction);
  // Replaces the link of `direction` with `socket` (an old socket is closed), which from now
  // on sends without Nagle's delay. Keep-alive interval and dead time apply from peer version
  // 2 on and only when interval and count are both non-zero. `accepted`: the peer opened it.
  void InstallLink(uint8_t direction, std::shared_ptr<TcpSocket> socket, uint8_t peer_version,
                   uint16_t interval_ms, uint8_t count, bool accepted);
  // Links the peer opened from an address it is no longer expected from are dropped (and,
  // for a dialed peer, replaced by connects of our own).
  void DropLinksNotAdmitted(const std::function<bool(std::string_view host)>& admitted);
  // Starts writing the sealed hello reply on an accepted link; false (the link dropped) when
  // the write cannot start.
  bool StartReply(uint8_t direction);

  // Starts the reads and writes each link needs and adds their wait entries (queued envelopes
  // that go out whole at once are written and finished here, in order); false when the table
  // had no room for them.
  bool Arm(WaitTable& table);
  void OnLinkEvent(uint8_t kind);

  // Ageing with the time since the last pass, then the keep-alive and dead-link checks.
  void OnePass(uint32_t elapsed_ms);

  // Closes both links (the host hears when one was up) and returns every envelope it holds
  // (the one being written first).
  void Shutdown();

 private:
  PeerLink& mutable_link(uint8_t direction);
  void ReturnIfAny(std::optional<std::vector<uint8_t>> envelope);
  // Ends the write link's envelope when it went out whole (its completion not yet served).
  void FinishWrite();
  // Closes the link; the write link's envelope goes back to the front of the queue unless it
  // went out whole.
  void CloseLink(uint8_t direction);
  void ArmWriteLink(WaitTable& table);
  void ArmReadLink(WaitTable& table);
  void OnWriteLinkWrote();
  void OnWriteLinkReadable();
  void OnReadLinkWrote();
  void OnReadLinkRead();
  // Starts reading the next fixed part; false when it cannot start.
  bool StartFixedPart();
  // One finished read of the read link; false when the link was reconnected.
  bool TakeRead(int count);
  std::vector<uint8_t> KeepAliveBody() const;

  const std::string name_;
  PeerHost& host_;
  bool dialed_ = false;
  uint32_t last_activity_ms_ = 0;
  PeerQueue queue_;
  WriteLink write_;
  ReadLink read_;
};

}  // namespace morvelta
