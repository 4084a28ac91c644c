#pragma once

// The "_KX_STREAMS_" hello and its reply (both in version-1 handshakes). The connecting side of
// a media stream connection names the conference, both users and its own endpoint, and offers
// its tracks; the accepting side answers with its own tracks, and each side keeps the tracks
// both have.
//   hello: [kind] [L1][conference][00] [L2][own user][00] [L3][other user][00]
//          [L4][own endpoint][00] [track count] [32-byte bitmap unless the count is 255]
//   reply: [01 accepted] [track count] [32-byte bitmap unless the count is 255]
// The other user of a hello is the peer's user, so the accepting side finds the hello's own
// user as its other user and the other way round.
//
// The format carries no secret: a connection is bound to a channel by these names alone.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/net/handshake/track_table.h"

namespace morvelta {

// Hello kinds: what the connecting side is.
inline constexpr uint8_t kStreamHelloFromSender = 0;
inline constexpr uint8_t kStreamHelloFromReceiver = 1;

// Bytes of a hello besides its four texts: kind, four length bytes, four NULs, the count.
inline constexpr size_t kStreamHelloFixedBytes = 10;
// A reply without bitmap (all tracks), and with one.
inline constexpr size_t kStreamReplyShortBytes = 2;
inline constexpr size_t kStreamReplyLongBytes = 34;

struct StreamHello {
  uint8_t kind = kStreamHelloFromSender;  // 0 or 1
  std::string conference;                 // 0..255 characters
  std::string own_user;                   // 0..255
  std::string other_user;                 // 0..255
  std::string own_endpoint;               // 1..255
  TrackTable tracks;                      // all tracks travel without bitmap
};

struct StreamHelloReply {
  bool accepted = true;
  TrackTable tracks;
};

// Refuses a kind other than 0/1, an empty own endpoint, or a text over 255 characters or
// holding a NUL (`out` left empty).
bool BuildStreamHelloBody(const StreamHello& hello, std::vector<uint8_t>& out);
// The whole sealed handshake, header and body.
bool BuildStreamHello(const StreamHello& hello, std::vector<uint8_t>& out);
// Takes exactly the form above: every length byte inside the body, an own endpoint of
// 1..255 characters, and nothing after the count (255) or the bitmap (any other count). The
// count is not compared with the bitmap: the bitmap is what counts, without its bit 0.
bool ParseStreamHelloBody(std::span<const uint8_t> body, StreamHello& out);

// Byte 0 is 1 when accepted, else 0.
bool BuildStreamHelloReplyBody(const StreamHelloReply& reply, std::vector<uint8_t>& out);
bool BuildStreamHelloReply(const StreamHelloReply& reply, std::vector<uint8_t>& out);
// Needs a non-zero header version, bit 0 of byte 0 set, and at least 34 bytes when the count is
// not 255 (2 when it is); later bytes are not read.
bool ParseStreamHelloReplyBody(std::span<const uint8_t> body, uint8_t header_version,
                               StreamHelloReply& out);

}  // namespace morvelta
