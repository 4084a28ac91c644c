/*
 * Plays a stream peer over a plain TCP socket and builds the bytes such a peer sends. The
 * constructor binds and connects, and a failure leaves the descriptor invalid, so connected() is
 * checked before the other calls. Reads are bounded by a timeout and give an empty vector on
 * failure, while writes block until everything is sent. FrameBytes and HelloBytes serialise
 * through the engine's own code, and a test may damage their result before WriteAll sends it.
 */
#include "tests/engine/net/stream/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta::testing {
namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as no limit; with 0 it still reports bytes
  // that are already there.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

RawConnection::RawConnection(const char* source, uint16_t port)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    fd_.reset();
  }
}

bool RawConnection::WriteAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, so the test gets false and
    // no SIGPIPE ends the process.
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<uint8_t> RawConnection::ReadExact(size_t count, int timeout_ms) {
  // One deadline covers all rounds, so a peer that trickles bytes cannot stretch the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<uint8_t> out(count);
  size_t done = 0;
  while (done < count) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, LeftMs(deadline)) <= 0) return {};
    const ssize_t n = ::recv(fd_.get(), out.data() + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    done += static_cast<size_t>(n);
  }
  return out;
}

std::vector<uint8_t> RawConnection::ReadHandshake(int timeout_ms) {
  std::vector<uint8_t> header = ReadExact(kHandshakeHeaderBytes, timeout_ms);
  HandshakeHeader fields;
  if (header.empty() || !DecodeHandshakeHeader(header, fields)) return {};
  // The body gets timeout_ms of its own, so a whole handshake may take twice that. A body length
  // of 0 gives an empty vector and counts as a failure.
  std::vector<uint8_t> body = ReadExact(fields.body_bytes, timeout_ms);
  if (body.empty()) return {};
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

int RawConnection::AwaitCloseOrData(int timeout_ms) {
  pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return 0;
  uint8_t byte = 0;
  // MSG_PEEK leaves the byte for a later read. Unread bytes hide a close: with a reply still
  // queued the result is 1, so read the reply before waiting for the close.
  const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? 1 : -1;
}

std::vector<uint8_t> FrameBytes(const std::vector<uint8_t>& payload, uint8_t track,
                                uint32_t clock_ms) {
  StreamFrameHeader header;
  StreamFrameHeader::ForPayload(payload, clock_ms, track, header);
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  WriteStreamFrameHeader(header, writer);
  writer.WriteBytes(payload);
  return out;
}

std::vector<uint8_t> HelloBytes(uint8_t kind, const std::string& conference,
                                const std::string& own_user, const std::string& other_user,
                                const std::string& endpoint, std::vector<uint8_t> tracks) {
  StreamHello hello;
  hello.kind = kind;
  hello.conference = conference;
  hello.own_user = own_user;
  hello.other_user = other_user;
  hello.own_endpoint = endpoint;
  // The list has to be one that FromList accepts, since its result is dereferenced directly.
  hello.tracks = tracks.empty() ? TrackTable::All() : *TrackTable::FromList(tracks);
  std::vector<uint8_t> out;
  BuildStreamHello(hello, out);
  return out;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t first) {
  std::vector<uint8_t> out(size);
  // With first = 4 the bytes climb to 250 at i = 246 and go on with 0 at i = 247.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((first + i) % 251);
  return out;
}

}  // namespace morvelta::testing
