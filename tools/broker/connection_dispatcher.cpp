/*
 * Takes a new connection as far as its handshake and hands it to the handler registered under the
 * handshake's name. Serve reads the first eight bytes: if they spell the start of a CONNECT
 * request, AnswerConnect reads the rest of that header and replies, and the handshake follows; if
 * not, they already belong to the handshake and are replayed through PrefixedStream. One deadline,
 * taken on entry, covers both stages, so a slow CONNECT leaves less time for the handshake.
 */
#include "tools/broker/connection_dispatcher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/proxy/byte_stream.h"
#include "engine/net/proxy/http_header.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

constexpr std::string_view kConnectStart = "CONNECT ";
constexpr std::string_view kConnectAnswer = "HTTP/1.0 200 Connection established\r\n\r\n";

// The connection's bytes, `prefix` (already read) first; every read ends at the deadline.
class PrefixedStream final : public morvelta::ByteStream {
 public:
  // Connection and prefix are borrowed, so both must outlive the stream.
  PrefixedStream(StreamConnection& connection, std::span<const uint8_t> prefix, SteadyTime deadline)
      : connection_(connection), prefix_(prefix), deadline_(deadline) {}

  // The budgets are ignored because the deadline bounds the call; the result is the full length or
  // -1, never a partial count.
  int SendAll(const void* data, int length, uint32_t* /*budget_ms*/) override {
    return connection_.WriteAll(
               std::span(static_cast<const uint8_t*>(data), static_cast<size_t>(length)), deadline_)
               ? length
               : -1;
  }
  int ReceiveExact(void* data, int length, uint32_t* /*budget_ms*/) override {
    return ReadExact(std::span(static_cast<uint8_t*>(data), static_cast<size_t>(length))) ? length
                                                                                          : -1;
  }
  // With 8 prefix bytes, a 5-byte read is served from the prefix and leaves 3; a 10-byte read
  // after it takes those 3 and then 7 from the connection.
  bool ReadExact(std::span<uint8_t> into) {
    const size_t from_prefix = std::min(into.size(), prefix_.size());
    std::copy_n(prefix_.begin(), from_prefix, into.begin());
    prefix_ = prefix_.subspan(from_prefix);
    return connection_.ReadExact(into.subspan(from_prefix), deadline_);
  }

 private:
  StreamConnection& connection_;
  std::span<const uint8_t> prefix_;
  SteadyTime deadline_;
};

// "CONNECT host:port HTTP/1.x" addressed to `port`.
bool IsConnectToPort(std::string_view header, uint16_t port) {
  const size_t line_end = header.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  std::string_view line = header.substr(0, line_end);
  if (line.substr(0, kConnectStart.size()) != kConnectStart) return false;
  line.remove_prefix(kConnectStart.size());
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view target = line.substr(0, space);
  const std::string_view version = line.substr(space + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return false;
  // The last colon is taken, so "[::1]:80" splits before 80. The host must not be empty but is not
  // compared with anything.
  const size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  unsigned value = 0;
  const std::string_view digits = target.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text after the colon must be the number: "80x" stops early and an empty port is an
  // error. The value is wider than a port, so 65616 does not wrap round to 80.
  return error == std::errc() && end == digits.data() + digits.size() && value == port;
}

}  // namespace

ConnectionDispatcher::ConnectionDispatcher(uint16_t own_port, BrokerReport& report)
    : own_port_(own_port), report_(report) {}

bool ConnectionDispatcher::Register(std::string_view name, HandshakeHandler* handler) {
  // When the name is taken, emplace leaves the earlier handler in place.
  return handlers_.emplace(std::string(name), handler).second;
}

bool ConnectionDispatcher::AnswerConnect(StreamConnection& connection,
                                         std::span<const uint8_t> start, SteadyTime deadline) {
  std::vector<uint8_t> header(kMaxConnectHeaderBytes);
  // The eight bytes already read go in front, so the header reader sees the request from its first
  // letter.
  PrefixedStream stream(connection, start, deadline);
  size_t length = 0;
  uint32_t unused_budget = 0;
  if (!morvelta::ReadHttpHeader(header, stream, &unused_budget, &length) ||
      !IsConnectToPort(std::string_view(reinterpret_cast<const char*>(header.data()), length),
                       own_port_)) {
    report_.Count(kCounterBadConnects);
    return false;
  }
  const auto answer =
      std::span(reinterpret_cast<const uint8_t*>(kConnectAnswer.data()), kConnectAnswer.size());
  if (!connection.WriteAll(answer, deadline)) return false;
  report_.Count(kCounterConnects);
  return true;
}

void ConnectionDispatcher::Serve(std::shared_ptr<StreamConnection> connection) {
  const SteadyTime deadline = DeadlineIn(kHandshakeTimeoutMs);
  // A handshake is longer than these first bytes, so reading them never waits for too much.
  std::array<uint8_t, kConnectStart.size()> start{};
  if (!connection->ReadExact(start, deadline)) {
    report_.Count(kCounterBadHandshakes);
    return;
  }
  ConnectionInfo info;
  std::span<const uint8_t> prefix = start;
  if (std::memcmp(start.data(), kConnectStart.data(), start.size()) == 0) {
    if (!AnswerConnect(*connection, start, deadline)) return;
    info.through_connect = true;
    // AnswerConnect has used up the eight bytes as part of the header, so the handshake starts
    // with fresh bytes from the connection.
    prefix = {};
  }
  PrefixedStream stream(*connection, prefix, deadline);
  std::vector<uint8_t> handshake;
  if (!morvelta::ReadHandshake([&](std::span<uint8_t> into) { return stream.ReadExact(into); },
                               handshake)) {
    report_.Count(kCounterBadHandshakes);
    return;
  }
  morvelta::HandshakeHeader header;
  morvelta::DecodeHandshakeHeader(handshake, header);
  const auto it = handlers_.find(header.Name());
  if (it == handlers_.end()) {
    report_.Count(kCounterUnknownHandshakes);
    return;
  }
  it->second->Serve(std::move(connection), std::move(handshake), info);
}

}  // namespace kxbroker
