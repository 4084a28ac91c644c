/*
 * Builds and reads the bodies of the transport hello and its reply. The handshake header is not
 * added here, and the reply parser takes the header version from its caller because the result
 * byte depends on it. Builders empty `out` when they refuse, while parsers fill a local value
 * first, so a refused body leaves `out` untouched.
 */
#include "engine/net/handshake/transport_hello.h"

#include "engine/net/handshake/counted_text.h"

namespace morvelta {

bool BuildTransportHelloBody(const TransportHello& hello, std::vector<uint8_t>& out) {
  out.clear();
  if (hello.direction > kLinkSenderReads || hello.own_endpoint.empty()) return false;
  out.push_back(hello.direction);
  if (!AppendCountedText(hello.own_endpoint, out) || !AppendCountedText(hello.credential, out) ||
      !AppendCountedText(hello.target_endpoint, out)) {
    out.clear();
    return false;
  }
  // This byte comes after the last text's own NUL, and the parser insists that exactly one byte is
  // left there.
  out.push_back(0);
  return true;
}

bool ParseTransportHelloBody(std::span<const uint8_t> body, TransportHello& out) {
  if (body.empty() || body[0] > kLinkSenderReads) return false;
  TransportHello hello;
  hello.direction = body[0];
  size_t position = 1;
  if (!ReadCountedText(body, position, hello.own_endpoint) || hello.own_endpoint.empty() ||
      !ReadCountedText(body, position, hello.credential) ||
      !ReadCountedText(body, position, hello.target_endpoint)) {
    return false;
  }
  // Exactly the final byte must remain.
  if (body.size() - position != 1) return false;
  out = std::move(hello);
  return true;
}

bool BuildTransportHelloReplyBody(const TransportHelloReply& reply, std::vector<uint8_t>& out) {
  // The interval goes low byte first: 2500 is 0x09C4 and is written as C4 09.
  out = {reply.role, reply.result, static_cast<uint8_t>(reply.keep_alive_interval_ms & 0xFF),
         static_cast<uint8_t>(reply.keep_alive_interval_ms >> 8), reply.keep_alive_count};
  if (reply.note.empty()) return true;
  if (!AppendCountedText(reply.note, out)) {
    out.clear();
    return false;
  }
  out.push_back(0);
  return true;
}

bool ParseTransportHelloReplyBody(std::span<const uint8_t> body, uint8_t header_version,
                                  TransportHelloReply& out) {
  // Six bytes would hold a text length but no characters or NUL.
  if (body.size() < kTransportReplyBodyBytes || body.size() == kTransportReplyBodyBytes + 1) {
    return false;
  }
  TransportHelloReply reply;
  if (body.size() > kTransportReplyBodyBytes) {
    const size_t chars = body[kTransportReplyBodyBytes];
    const size_t nul = kTransportReplyBodyBytes + 1 + chars;
    // With 3 characters the text fills bytes 6 to 8 and the NUL position is 9, so at least 10
    // bytes are needed. Testing this first keeps the subspan below in range.
    if (chars == 0 || nul >= body.size()) return false;
    const auto text = body.subspan(kTransportReplyBodyBytes + 1, chars);
    reply.note.assign(text.begin(), text.end());
  }
  reply.role = body[0];
  // The older flag has the opposite sense to the result, where 0 is accepted, so it is turned
  // round here and callers see one meaning.
  if (header_version <= kLastFlagReplyVersion) {
    reply.result = body[1] != 0 ? kTransportReplyAccepted : 1;
  } else {
    reply.result = body[1];
  }
  reply.keep_alive_interval_ms = static_cast<uint16_t>(body[2] | body[3] << 8);
  reply.keep_alive_count = body[4];
  out = std::move(reply);
  return true;
}

}  // namespace morvelta
