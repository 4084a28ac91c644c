#include "tools/broker/stream_side.h"

#include <array>
#include <chrono>

#include "engine/core/wire/byte_reader.h"
#include "engine/media/packet/control_packet.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

// A link's thread looks at its pause flag and its queue at least this often.
constexpr int kStreamPollMs = 1000;
// What a receiving client may send in one go before the relay looks elsewhere.
constexpr size_t kMaxStrayBytesPerWake = 65536;
// The track of video pieces.
constexpr uint8_t kVideoTrack = morvelta::kPacketVideo;

// Holds the count of connections served while one is.
class ActiveSlot {
 public:
  ActiveSlot(std::atomic<size_t>& active, size_t limit) : active_(active) {
    taken_ = active_.fetch_add(1) < limit;
  }
  ~ActiveSlot() { active_.fetch_sub(1); }
  ActiveSlot(const ActiveSlot&) = delete;
  ActiveSlot& operator=(const ActiveSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<size_t>& active_;
  bool taken_ = false;
};

bool IsPlainKeepAlive(const morvelta::StreamFrameHeader& header) {
  return header.IsKeepAlive() && header.track == morvelta::kStreamControlTrack &&
         header.checksum == morvelta::kStreamFrameChecksumSeed;
}

// The first piece of a key frame: its trailer marks it first, and the frame's first byte (the
// encoder's key flag) is set.
bool IsKeyFramePiece(const morvelta::StreamFrameHeader& header, std::span<const uint8_t> payload) {
  morvelta::PieceTrailer trailer;
  return header.track == kVideoTrack && morvelta::ReadPieceTrailer(payload, trailer) &&
         trailer.IsFirst() && payload.size() > morvelta::kPieceTrailerBytes && payload[0] != 0;
}

bool IsKeyRequest(const morvelta::StreamFrameHeader& header, std::span<const uint8_t> payload) {
  return header.track == morvelta::kPacketControl &&
         morvelta::ClassifyControlPacket(payload) == morvelta::ControlKind::kKeyRequest;
}

bool IsPlainKeepAlive(std::span<const uint8_t> frame) {
  morvelta::ByteReader reader(frame);
  morvelta::StreamFrameHeader header;
  return morvelta::ReadStreamFrameHeader(reader, header) && IsPlainKeepAlive(header);
}

}  // namespace

StreamSide::StreamSide(StreamAnswers& answers, StreamPairing& pairing, BrokerReport& report,
                       const BrokerSettings& settings, size_t max_connections)
    : answers_(answers),
      pairing_(pairing),
      report_(report),
      settings_(settings),
      max_connections_(max_connections) {}

void StreamSide::Serve(std::shared_ptr<StreamConnection> connection, std::vector<uint8_t> handshake,
                       const ConnectionInfo& /*info*/) {
  morvelta::HandshakeHeader header;
  morvelta::StreamHello hello;
  if (!morvelta::DecodeHandshakeHeader(handshake, header) ||
      header.version < morvelta::kStreamsHandshakeVersion ||
      !morvelta::ParseStreamHelloBody(morvelta::HandshakeBody(handshake), hello)) {
    report_.Count(kCounterBadHellos);
    return;
  }
  const ActiveSlot slot(active_, max_connections_);
  if (!slot.taken()) {
    report_.Count(kCounterStreamFull);
    return;
  }
  const StreamAnswer answer = answers_.Get();
  report_.AddStreamHello({hello.kind, hello.conference, hello.own_user, hello.other_user,
                          hello.own_endpoint, FormatTrackList(hello.tracks), header.version,
                          FormatStreamReplyMode(answer.mode), handshake});
  if (answer.mode == StreamReplyMode::kSilent) {
    HoldSilently(*connection);
    return;
  }
  morvelta::StreamHelloReply reply;
  reply.accepted = answer.mode == StreamReplyMode::kAccept;
  reply.tracks = answer.tracks;
  std::vector<uint8_t> bytes;
  if (!morvelta::BuildStreamHelloReply(reply, bytes)) return;
  if (!reply.accepted) {
    connection->WriteAll(bytes, DeadlineIn(kWriteTimeoutMs));
    return;
  }
  // Installed before the reply: frames for a receiver may queue at once, and its own thread
  // writes them only after the reply.
  const auto link = std::make_shared<StreamLink>(pairing_.NextId(), connection, std::move(hello));
  pairing_.Install(link);
  if (connection->WriteAll(bytes, DeadlineIn(kWriteTimeoutMs))) {
    if (link->sends()) {
      ReadFrames(*link);
    } else {
      WriteFrames(*link);
    }
  }
  link->Close();
  pairing_.Remove(link.get());
}

void StreamSide::ReadFrames(StreamLink& link) {
  StreamConnection& connection = link.connection();
  // This connection's video pieces, for the drop switch.
  uint64_t video_pieces = 0;
  while (true) {
    // A paused link is only watched for its end: its client's bytes stay unread.
    const bool paused = link.paused();
    const int ready = paused ? connection.WaitHangUp(link.wake_fd(), kStreamPollMs)
                             : connection.WaitReadable(link.wake_fd(), kStreamPollMs);
    if (ready < 0 || (paused && ready == 1)) return;
    if (ready == 2) link.DrainWake();
    // A pause that came while the wait was on holds from now: the data waits.
    if (ready != 1 || link.paused()) continue;
    std::array<uint8_t, morvelta::kStreamFrameHeaderBytes> fixed{};
    const SteadyTime deadline = DeadlineIn(kStreamFrameTimeoutMs);
    if (!connection.ReadExact(fixed, deadline)) return;
    morvelta::ByteReader reader{std::span<const uint8_t>(fixed)};
    morvelta::StreamFrameHeader header;
    if (!morvelta::ReadStreamFrameHeader(reader, header)) {
      report_.Count(kCounterStreamBadFrames);
      return;
    }
    auto frame = std::make_shared<std::vector<uint8_t>>(fixed.size() + header.payload_length);
    std::copy(fixed.begin(), fixed.end(), frame->begin());
    const std::span<uint8_t> payload = std::span(*frame).subspan(fixed.size());
    if (!connection.ReadExact(payload, deadline)) {
      report_.Count(kCounterStreamBadFrames);
      return;
    }
    const bool keepalive = IsPlainKeepAlive(header);
    link.CountFrame(frame->size(), keepalive);
    if (!header.Matches(payload)) report_.Count(kCounterStreamDamagedFrames);
    if (keepalive) report_.Count(kCounterStreamKeepAlives);
    const uint32_t drop_every = settings_.video_drop_every.load();
    const bool drop_video = header.track == kVideoTrack && !keepalive && drop_every != 0 &&
                            ++video_pieces % drop_every == 0;
    if (keepalive && !settings_.stream_keepalives_forwarded.load()) {
      report_.Count(kCounterStreamKeepAlivesDropped);
    } else if (drop_video) {
      report_.Count(kCounterStreamVideoDropped);
      report_.AddStreamEvent({link.id(), link.hello().own_user, kStreamEventDrop});
    } else {
      // Noted before the frame is passed on: whatever the frame causes comes after it.
      if (IsKeyRequest(header, payload)) {
        report_.Count(kCounterStreamKeyRequests);
        report_.AddStreamEvent({link.id(), link.hello().own_user, kStreamEventKeyRequest});
      } else if (IsKeyFramePiece(header, payload)) {
        report_.Count(kCounterStreamKeyFrames);
        report_.AddStreamEvent({link.id(), link.hello().own_user, kStreamEventKeyFrame});
      }
      if (pairing_.Forward(link, std::move(frame)) == 0) report_.Count(kCounterStreamUnrouted);
    }
    // Last: whoever waits for this count finds the frame queued for its receivers.
    report_.Count(kCounterStreamFrames);
  }
}

void StreamSide::WriteFrames(StreamLink& link) {
  StreamConnection& connection = link.connection();
  while (true) {
    if (const StreamFrame frame = link.Pop()) {
      // Counted first, so that a client that has read the frame finds it counted.
      link.CountFrame(frame->size(), IsPlainKeepAlive(*frame));
      if (!connection.WriteAll(*frame, DeadlineIn(kWriteTimeoutMs))) return;
      continue;
    }
    switch (connection.WaitReadable(link.wake_fd(), kStreamPollMs)) {
      case -1:
        return;
      case 1:
        // A receiving client never writes: this is a close, or bytes to ignore.
        if (!connection.Discard(kMaxStrayBytesPerWake)) return;
        report_.Count(kCounterStrayBytes);
        break;
      case 2:
        link.DrainWake();
        break;
      default:
        break;
    }
  }
}

void StreamSide::HoldSilently(StreamConnection& connection) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSilentHoldMs);
  while (std::chrono::steady_clock::now() < until) {
    const int ready = connection.WaitReadable(-1, kStreamPollMs);
    if (ready < 0) return;
    if (ready == 1 && !connection.Discard(kMaxStrayBytesPerWake)) return;
  }
}

}  // namespace kxbroker
