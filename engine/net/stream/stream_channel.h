#pragma once

// StreamChannel: one direction of a conference's media between two endpoints, over a TCP
// connection of its own or, on one local network, over UDP. A SendChannel writes frames, a
// ReceiveChannel reads them. The session starts a channel accepting (the peer connects to
// us), connecting (we dial the peer or the conference's broker) or on direct UDP, and hands it
// to the sender or a receiver. A broken connection is dialled again or awaited anew, so its
// user sees no more than time-outs.
//
// Every TCP connection opens with a "_KX_STREAMS_" hello naming the conference, both users and
// the connecting endpoint, and both sides keep the tracks both carry. Then each frame is an
// 8-byte header (length, sender clock, track, checksum) and up to 65,500 payload bytes.
//
// Threads: the owner starts, resets and destroys the channel; one other thread may send (or
// receive) on it at the same time; GetState, GetWaitHandle and the getters may be called from
// any thread. The connect thread and the acceptor run on threads of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/base_object.h"
#include "engine/net/handshake/track_table.h"
#include "engine/net/stream/stream_constants.h"
#include "platform/sys/clock.h"
#include "platform/sys/event.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

class StreamChannelImpl;

class StreamChannel : public BaseObject {
 public:
  ~StreamChannel() override;
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // False when the process already holds kMaxStreamChannels channels: every call then fails.
  bool IsValid() const override { return impl_ != nullptr; }

  // Accepting (state 1) or connecting (state 2) for (conference, own user, other user), with
  // the peer's (or broker's) endpoint name as target. `tracks` lists 1 .. 255 distinct non-zero
  // tracks, or is null with `track_count` 255 for all tracks. The time-out (2000 .. 60000 ms)
  // bounds a connect and a waiting start. `done`, when given, is signalled once at the next
  // connection or reset. Refused unless idle; a bad argument leaves the channel idle. With
  // `wait`, true only when connected within the time-out (else the channel is reset).
  bool StartAccept(std::string_view conference, std::string_view own_user,
                   std::string_view other_user, std::string_view target, const uint8_t* tracks,
                   size_t track_count, uint32_t timeout_ms, kx::Event* done, bool wait);
  bool StartConnect(std::string_view conference, std::string_view own_user,
                    std::string_view other_user, std::string_view target, const uint8_t* tracks,
                    size_t track_count, uint32_t timeout_ms, kx::Event* done, bool wait);
  // Direct UDP (state 6) with the peer on one of our networks, both sides on `port`: every
  // frame one datagram, all tracks, no hello. Refused unless idle, and when no own address is
  // on the peer's network.
  bool StartDirectUdp(uint16_t port, std::string_view peer_host);

  // Closes the connection and returns to state 0; a waiting Send or Receive ends.
  virtual void Reset();
  // 0 idle, 1 accepting, 2 connecting, 6 direct UDP (0 without implementation).
  int GetState() const;
  // The tune flag (TCP_NODELAY) for this channel's connects and its acceptor registration.
  void SetSocketMode(bool tune);
  // The numeric addresses the peer may connect from, compared with an accepted connection's
  // remote address. An accepting channel takes no connection without one (names are all a
  // hello proves): empty, the default, accepts nobody. Kept through resets.
  void SetPeerAddresses(std::vector<std::string> addresses);
  // One handle for the channel's whole life: readable when the current connection is (a frame
  // to read, or its end), and, while there is none, when the channel stops waiting for one.
  virtual kx::WaitHandle GetWaitHandle() const;

  // The tracks both sides carry (empty while idle).
  TrackTable GetTrackTable() const;
  // The current connection's remote address ("" without one).
  std::string GetPeerAddress() const;

 protected:
  StreamChannel(int kind, const kx::Clock& clock);
  StreamChannelImpl* impl() const { return impl_.get(); }

 private:
  bool Start(int mode, std::string_view conference, std::string_view own_user,
             std::string_view other_user, std::string_view target, const uint8_t* tracks,
             size_t track_count, uint32_t timeout_ms, kx::Event* done, bool wait);

  std::unique_ptr<StreamChannelImpl> impl_;
};

}  // namespace morvelta
