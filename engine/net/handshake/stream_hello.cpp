/*
 * Turns stream hellos and their replies into bytes and back. The body builders start from an
 * emptied vector and write the fields in wire order; BuildStreamHello and BuildStreamHelloReply
 * then hand the finished body to BuildHandshake under the streams name and version. The parsers
 * take a body alone, fill a local value and assign `out` as their last step, so a refused body
 * leaves the caller's value as it was.
 */
#include "engine/net/handshake/stream_hello.h"

#include "engine/net/handshake/counted_text.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta {
namespace {

// For all tracks one byte of 255 is written; otherwise 33 bytes, for example a count of 2 and then
// the whole bitmap.
void AppendTracks(const TrackTable& tracks, std::vector<uint8_t>& out) {
  out.push_back(tracks.PackedCount());
  if (tracks.IsAll()) return;
  out.insert(out.end(), tracks.Bitmap().begin(), tracks.Bitmap().end());
}

}  // namespace

bool BuildStreamHelloBody(const StreamHello& hello, std::vector<uint8_t>& out) {
  out.clear();
  if (hello.kind > kStreamHelloFromReceiver || hello.own_endpoint.empty()) return false;
  out.push_back(hello.kind);
  // The kind and earlier texts may already be in the vector when a later text is refused, so it is
  // emptied rather than left with a partial body.
  if (!AppendCountedText(hello.conference, out) || !AppendCountedText(hello.own_user, out) ||
      !AppendCountedText(hello.other_user, out) || !AppendCountedText(hello.own_endpoint, out)) {
    out.clear();
    return false;
  }
  AppendTracks(hello.tracks, out);
  return true;
}

bool BuildStreamHello(const StreamHello& hello, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  if (!BuildStreamHelloBody(hello, body)) {
    out.clear();
    return false;
  }
  return BuildHandshake(kStreamsHandshakeName, kStreamsHandshakeVersion, body, out);
}

bool ParseStreamHelloBody(std::span<const uint8_t> body, StreamHello& out) {
  if (body.empty() || body[0] > kStreamHelloFromReceiver) return false;
  StreamHello hello;
  hello.kind = body[0];
  size_t position = 1;
  // `position` moves through the texts in the order the builder wrote them. The last test makes
  // sure a count byte is left to read.
  if (!ReadCountedText(body, position, hello.conference) ||
      !ReadCountedText(body, position, hello.own_user) ||
      !ReadCountedText(body, position, hello.other_user) ||
      !ReadCountedText(body, position, hello.own_endpoint) || hello.own_endpoint.empty() ||
      position >= body.size()) {
    return false;
  }
  const uint8_t count = body[position++];
  const size_t rest = body.size() - position;
  if (count == kAllTracksCount) {
    if (rest != 0) return false;
    hello.tracks = TrackTable::All();
  } else {
    if (rest != kTrackBitmapBytes) return false;
    hello.tracks = TrackTable::FromBitmap(body.subspan(position).first<kTrackBitmapBytes>());
  }
  out = std::move(hello);
  return true;
}

bool BuildStreamHelloReplyBody(const StreamHelloReply& reply, std::vector<uint8_t>& out) {
  out.clear();
  out.push_back(reply.accepted ? 1 : 0);
  AppendTracks(reply.tracks, out);
  return true;
}

bool BuildStreamHelloReply(const StreamHelloReply& reply, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  BuildStreamHelloReplyBody(reply, body);
  return BuildHandshake(kStreamsHandshakeName, kStreamsHandshakeVersion, body, out);
}

bool ParseStreamHelloReplyBody(std::span<const uint8_t> body, uint8_t header_version,
                               StreamHelloReply& out) {
  // Just bit 0 of the first byte is tested, so 3 passes as well as 1. A refusal gives false, the
  // same answer as a malformed body.
  if (header_version == 0 || body.size() < kStreamReplyShortBytes || (body[0] & 1) == 0) {
    return false;
  }
  // `accepted` keeps its default of true, since a refused reply has already returned.
  StreamHelloReply reply;
  if (body[1] == kAllTracksCount) {
    reply.tracks = TrackTable::All();
  } else {
    if (body.size() < kStreamReplyLongBytes) return false;
    reply.tracks = TrackTable::FromBitmap(body.subspan(2).first<kTrackBitmapBytes>());
  }
  out = reply;
  return true;
}

}  // namespace morvelta
