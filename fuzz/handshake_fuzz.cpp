// Feeds arbitrary bytes to the handshake reader, as an acceptor receives them. An accepted
// handshake must be exactly header + body, re-sealing it must give the same bytes, and with a
// zero-padded name building it from its fields must too. The hello and reply body readers run on
// the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/transport_hello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvelta;
  const std::span<const uint8_t> input(data, size);
  std::vector<uint8_t> buffer;
  size_t consumed = 0;
  if (!ParseHandshake(input, buffer, consumed)) {
    if (!buffer.empty()) __builtin_trap();
    return 0;
  }
  HandshakeHeader header;
  if (consumed != buffer.size() || !std::equal(buffer.begin(), buffer.end(), data) ||
      !VerifyHandshake(buffer) || !DecodeHandshakeHeader(buffer, header) ||
      buffer.size() != kHandshakeHeaderBytes + header.body_bytes) {
    __builtin_trap();
  }

  std::vector<uint8_t> resealed = buffer;
  if (!SealHandshake(resealed) || resealed != buffer) __builtin_trap();

  const auto body = HandshakeBody(buffer);
  const std::string name(header.Name());
  const bool zero_padded = std::all_of(header.name_bytes.begin() + name.size(),
                                       header.name_bytes.end(), [](uint8_t b) { return b == 0; });
  const bool printable =
      std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (zero_padded && printable) {
    std::vector<uint8_t> built;
    if (!BuildHandshake(name, header.version, body, built) || built != buffer) __builtin_trap();
  }

  // Every accepted hello body must build back to the same bytes.
  std::string ping_name;
  if (ParsePingHelloBody(body, ping_name)) {
    std::vector<uint8_t> again;
    if (!BuildPingHelloBody(ping_name, again) ||
        !std::equal(again.begin(), again.end(), body.begin(), body.end())) {
      __builtin_trap();
    }
  }
  TransportHello hello;
  if (ParseTransportHelloBody(body, hello)) {
    std::vector<uint8_t> again;
    // The final byte is not read, so compare all but it.
    if (!BuildTransportHelloBody(hello, again) || again.size() != body.size() ||
        !std::equal(again.begin(), again.end() - 1, body.begin())) {
      __builtin_trap();
    }
  }
  BandwidthTestHello bandwidth;
  if (ParseBandwidthTestHelloBody(body, bandwidth)) {
    std::vector<uint8_t> again;
    if (bandwidth.direction > kBandwidthClientSends || bandwidth.server.size() > 255 ||
        !BuildBandwidthTestHelloBody(bandwidth, again) ||
        !std::equal(again.begin(), again.end(), body.begin(), body.end())) {
      __builtin_trap();
    }
  }
  uint8_t bandwidth_result = 0;
  if (ParseBandwidthTestReplyBody(body, bandwidth_result) != !body.empty() ||
      (!body.empty() && bandwidth_result != body[0])) {
    __builtin_trap();
  }
  TransportHelloReply reply;
  if (ParseTransportHelloReplyBody(body, header.version, reply) && reply.note.size() > 255) {
    __builtin_trap();
  }

  // A stream hello builds back to a body that reads as the same fields: of the same length (the
  // count follows the bitmap, so only it and bit 0 may differ), or 32 bytes shorter when a
  // bitmap listed every track.
  StreamHello stream_hello;
  if (ParseStreamHelloBody(body, stream_hello)) {
    std::vector<uint8_t> again;
    StreamHello reread;
    if (stream_hello.tracks.Has(0) || stream_hello.own_endpoint.empty() ||
        !BuildStreamHelloBody(stream_hello, again) ||
        (again.size() != body.size() &&
         !(stream_hello.tracks.IsAll() && again.size() + kTrackBitmapBytes == body.size())) ||
        !ParseStreamHelloBody(again, reread) || reread.kind != stream_hello.kind ||
        reread.conference != stream_hello.conference || reread.own_user != stream_hello.own_user ||
        reread.other_user != stream_hello.other_user ||
        reread.own_endpoint != stream_hello.own_endpoint ||
        !(reread.tracks == stream_hello.tracks)) {
      __builtin_trap();
    }
  }
  StreamHelloReply stream_reply;
  if (ParseStreamHelloReplyBody(body, header.version, stream_reply)) {
    std::vector<uint8_t> again;
    StreamHelloReply reread;
    if (!stream_reply.accepted || stream_reply.tracks.Has(0) ||
        !BuildStreamHelloReplyBody(stream_reply, again) || again.size() > body.size() ||
        !ParseStreamHelloReplyBody(again, header.version, reread) ||
        !(reread.tracks == stream_reply.tracks)) {
      __builtin_trap();
    }
  }
  return 0;
}
