/*
 * Carries one outgoing connection from NetConnect through the hello and its reply to
 * FinishConnectLocked. The list lock is not held while connecting or handshaking, so the channel
 * is looked up again by number and kind at each step and no pointer to it outlives a lock.
 * Connect, send and read all draw on one millisecond budget.
 */
#include "engine/net/stream/stream_dial.h"

#include <memory>
#include <mutex>

#include "engine/net/connect/net_connect.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/channel_list.h"
#include "engine/net/stream/stream_channel_impl.h"

namespace morvelta {
namespace {

// Stops the search over the target's connect entries once the start is over.
class CurrentStartObserver final : public ConnectObserver {
 public:
  explicit CurrentStartObserver(const StreamDial& dial) : dial_(dial) {}

  // The channel may be destroyed between two attempts, so each attempt looks it up afresh. The
  // generation tells a restarted channel from the start this dial serves, even when both are in
  // state 2.
  bool OnAttempt(int /*index*/, const Endpoint& /*endpoint*/) override {
    ChannelList& list = ChannelList::Get();
    std::lock_guard lock(list.mutex());
    const StreamChannelImpl* channel = list.FindLocked(dial_.number, dial_.kind);
    return channel != nullptr && channel->Generation() == dial_.generation &&
           channel->State() == kStreamStateConnecting;
  }

 private:
  // A reference: the dial must outlive the observer, as it does in RunStreamDial.
  const StreamDial& dial_;
};

bool ReadReply(Socket& socket, uint32_t* budget_ms, TrackTable& tracks) {
  std::vector<uint8_t> reply;
  HandshakeHeader header;
  StreamHelloReply parsed;
  // The order matters: the body is parsed with the version that the header unpacking yields. On
  // failure `tracks` stays untouched.
  if (!ReceiveHandshake(socket, budget_ms, reply) || !UnpackHandshakeHeader(reply, header) ||
      header.Name() != kStreamsHandshakeName ||
      !ParseStreamHelloReplyBody(HandshakeBody(reply), header.version, parsed)) {
    return false;
  }
  tracks = parsed.tracks;
  return true;
}

}  // namespace

void RunStreamDial(const StreamDial& dial) {
  ChannelList& list = ChannelList::Get();
  std::shared_ptr<Socket> connected;
  TrackTable reply_tracks;
  // An empty hello skips the dial, so FinishConnectLocked gets no socket and treats it as a failed
  // connect.
  if (!dial.hello.empty()) {
    uint32_t budget_ms = dial.timeout_ms;
    CurrentStartObserver observer(dial);
    std::shared_ptr<Socket> socket = NetConnect(dial.target.c_str(), &budget_ms, nullptr, &observer,
                                                dial.tune, dial.cancel.get());
    bool current = false;
    if (socket) {
      std::lock_guard lock(list.mutex());
      StreamChannelImpl* channel = list.FindLocked(dial.number, dial.kind);
      current = channel != nullptr && channel->TrackDialLocked(dial.generation, socket);
    }
    // A reset from now on cancels the socket, which ends the handshake at once.
    if (current && SendHandshake(*socket, dial.hello, &budget_ms) &&
        ReadReply(*socket, &budget_ms, reply_tracks)) {
      connected = std::move(socket);
    } else if (socket) {
      // Reached when the start is over or the handshake failed. `connected` stays null in both
      // cases, and the generation tells FinishConnectLocked which one it was.
      socket->Close();
    }
  }
  std::lock_guard lock(list.mutex());
  StreamChannelImpl* channel = list.FindLocked(dial.number, dial.kind);
  if (channel == nullptr) {
    if (connected) connected->Close();
    return;
  }
  channel->FinishConnectLocked(dial.generation, std::move(connected), reply_tracks);
}

}  // namespace morvelta
