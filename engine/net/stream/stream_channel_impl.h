#pragma once

// StreamChannelImpl: everything a stream channel holds, and the algorithms behind its
// operations (StreamChannel is the owner's handle on it). It sits in the process-wide
// ChannelList so that the connect threads and the acceptor find it by number and kind or by
// its names.
//
// Locks: the write mutex belongs to Send, the read mutex to Receive, so that sending and
// receiving never wait for each other; every change of state (start, reset, a connection
// installed or dropped) takes both, write mutex first. Fields marked "both" are written under
// both mutexes and read under either. The list lock comes before both; nobody holding a channel
// mutex takes it.
//
// Threads: the owner starts, resets and destroys; one thread sends (a SendChannel) or receives
// (a ReceiveChannel); the connect thread and the acceptor come in through the list. State(),
// WaitHandle() and the getters may be called from any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/connect/connect_cancel.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/track_table.h"
#include "engine/net/socket/socket.h"
#include "engine/net/socket/tcp_socket.h"
#include "engine/net/stream/call_budget.h"
#include "engine/net/stream/channel_wait_handle.h"
#include "engine/net/stream/stream_constants.h"
#include "platform/sys/clock.h"
#include "platform/sys/event.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

// What a start gives: the channel's identity, its tracks and how long a connection may take.
struct StreamStart {
  std::string_view conference;
  std::string_view own_user;
  std::string_view other_user;
  std::string_view target;  // the peer's (or broker's) endpoint name
  const uint8_t* tracks = nullptr;
  size_t track_count = 0;  // with no list, 255 means all tracks
  uint32_t timeout_ms = kDefaultStreamTimeoutMs;
  kx::Event* done = nullptr;  // signalled once at the next connection or reset
  bool wait = false;
};

// What the acceptor made of a hello offered to a channel.
enum class AcceptOutcome {
  kNotMatched,  // not this channel (or not now): look further
  kInstalled,   // the connection is the channel's now
  kClosed,      // matched, but the reply could not be sent: the connection is closed
};

class StreamChannelImpl {
 public:
  StreamChannelImpl(int kind, uint64_t number, const kx::Clock& clock);
  ~StreamChannelImpl();
  StreamChannelImpl(const StreamChannelImpl&) = delete;
  StreamChannelImpl& operator=(const StreamChannelImpl&) = delete;

  // The descriptors the channel needs could be made.
  bool valid() const { return wait_handle_.valid() && connected_.valid(); }
  uint64_t number() const { return number_; }
  int kind() const { return kind_; }

  // --- The owner's operations ---
  bool Start(int mode, const StreamStart& start);
  bool StartDirectUdp(uint16_t port, std::string_view peer_host);
  void Reset();
  int State() const { return state_.load(std::memory_order_acquire); }
  void SetSocketMode(bool tune);
  void SetPeerAddresses(std::vector<std::string> addresses);
  kx::WaitHandle WaitHandle() const { return wait_handle_.Handle(); }
  TrackTable Tracks();
  std::string PeerAddress();

  // --- The sending and the receiving thread ---
  int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms);
  int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms);

  // Destruction, with the list lock held: closes the connection, signalling no one.
  void CloseLocked();

  // --- The acceptor, with the list lock held ---
  // Installs `socket` (which is then moved from) when the hello is meant for this channel.
  AcceptOutcome OfferLocked(const StreamHello& hello, std::shared_ptr<TcpSocket>& socket);

  // --- Whoever ends or looks at a conference's channels, with the list lock held ---
  // Resets the channel when it serves `conference` (not empty); true when it did.
  bool ResetIfOfLocked(std::string_view conference);
  // When the channel serves `conference` (not empty): how long its connection has been
  // installed, -1 without one.
  std::optional<int64_t> ConnectedForIfOfLocked(std::string_view conference);

  // --- The connect thread, with the list lock held ---
  // A start stays current until the next reset; a connect thread serves one start.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // Keeps the socket the thread is handshaking on, so that a reset can cut it short. False
  // when the start is no longer current.
  bool TrackDialLocked(uint64_t generation, const std::shared_ptr<Socket>& socket);
  // The end of a connect: installs the socket with the tracks both sides carry, resets the
  // channel when the connect failed (no socket), or closes the socket when the start is gone.
  void FinishConnectLocked(uint64_t generation, std::shared_ptr<Socket> socket,
                           const TrackTable& reply_tracks);

 private:
  using Lock = std::unique_lock<std::timed_mutex>;
  enum class Phase { kHeader, kPayload };
  // What reading a frame came to, besides a payload length and the answers of Receive.
  static constexpr int kDamagedFrame = -100;
  // A frame that a direct UDP connection cannot carry in one datagram.
  static constexpr int kFrameTooLarge = -101;

  // --- With both mutexes held ---
  void ResetLocked();
  void InstallLocked(std::shared_ptr<Socket> socket, const TrackTable& negotiated);
  // Closes and forgets the socket; the channel waits for the next connection.
  void DropSocketLocked();
  // False when no thread could be started.
  bool StartConnectThreadLocked();
  // Ends the connect thread's NetConnect or handshake at once; the thread then finds its start
  // over.
  void CancelDialLocked();
  // After a failed or timed-out connection in state 1 or 2: drop it and wait for the next one
  // (dialling in state 2). Anything else resets the channel.
  void ReplaceConnectionLocked();
  void SignalDoneLocked();
  // The connected event and its mirror.
  void SetConnectedLocked(bool connected);
  bool PeerAllowedLocked(const std::string& remote) const;

  // Send and Receive: waits for the connected event and then for `mutex`, within the budget.
  bool WaitConnectedAndLock(CallBudget& budget, std::timed_mutex& mutex, Lock& lock);
  // Takes both mutexes, write first (the caller holds neither).
  void LockBoth(Lock& write, Lock& read);
  // Takes what is missing of both mutexes, keeping the order (a held read mutex is let go first).
  void CompleteBoth(Lock& write, Lock& read);
  // Step 5 of Send and Receive: the accumulated time-outs. `given` is the budget of the call,
  // `generation` the start it began in; `write` / `read` hold what the caller holds.
  int Conclude(int answer, uint64_t given, uint64_t generation, std::atomic<uint64_t>& accumulated,
               Lock& write, Lock& read);

  // With the write mutex: the frame onto the socket. Answers the length, -3, -2, -1 or
  // kFrameTooLarge. `drained` tells whether a previous frame that had to wait has left (the
  // peer reads).
  int WriteFrame(const uint8_t* payload, int length, uint8_t track, uint32_t* budget_ms,
                 bool* drained);
  // With the read mutex: the next frame from the socket. Answers the payload length, -2, -1 (the
  // connection failed) or kDamagedFrame.
  int ReadFrame(uint8_t* buffer, int size, uint8_t* track, uint32_t* budget_ms);
  // With the read mutex: starts reading the next header. 0, -1 when the read cannot start, or
  // kDamagedFrame when the datagram of a direct connection held more than its frame.
  int StartHeaderRead();

  const int kind_;
  const uint64_t number_;
  const kx::Clock& clock_;

  std::timed_mutex write_mutex_;
  std::timed_mutex read_mutex_;
  // Set while the channel does not wait for a connection.
  kx::Event connected_{kx::Event::Mode::kManualReset, true};
  std::atomic<bool> connected_flag_{true};  // both
  kx::Event* done_ = nullptr;               // both
  ChannelWaitHandle wait_handle_;

  // The connection (both).
  std::shared_ptr<Socket> socket_;
  // The socket a connect thread is handshaking on, and what cancels its NetConnect (both).
  std::shared_ptr<Socket> dialing_;
  std::shared_ptr<ConnectCancel> dial_cancel_;

  // Send side (write mutex).
  std::array<uint8_t, kStreamFrameHeaderBytes> send_header_{};
  int send_frame_bytes_ = 0;
  uint32_t last_send_tick_ms_ = 0;
  uint32_t send_clock_ms_ = 0;
  // The connection was replaced because its peer stopped reading: frames taken by the new
  // connection's empty buffers prove nothing, so the time-outs keep adding up until a frame
  // that had to wait leaves. Otherwise a peer that takes every connection but never reads would
  // be replaced for ever and never reach the channel's time-out.
  bool send_stalled_ = false;

  // Receive side (read mutex).
  std::array<uint8_t, kStreamFrameHeaderBytes> receive_header_{};
  Phase phase_ = Phase::kHeader;
  size_t payload_bytes_ = 0;
  // When the receive side last heard from the peer: the last frame (keep-alives too), or the
  // start. Silence as long as the channel's time-out ends a receiving channel.
  std::atomic<uint32_t> last_heard_ms_{0};
  // When the current connection was installed (both).
  uint32_t connected_at_ms_ = 0;

  std::atomic<uint32_t> timeout_ms_{kDefaultStreamTimeoutMs};
  std::atomic<uint64_t> send_timeouts_ms_{0};
  std::atomic<uint64_t> receive_timeouts_ms_{0};

  std::atomic<int> state_{kStreamStateIdle};  // both
  std::atomic<uint64_t> generation_{0};       // both
  std::string conference_;                    // both
  std::string own_user_;                      // both
  std::string other_user_;                    // both
  std::string target_;                        // both
  // The tracks the start gave (sent in every hello and reply) and those both sides carry.
  TrackTable started_tracks_;                // both
  TrackTable tracks_;                        // both
  bool tune_ = false;                        // both
  bool connect_thread_running_ = false;      // both
  std::vector<std::string> peer_addresses_;  // both
};

}  // namespace morvelta
