#include "tools/broker/transport_side.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/transport/envelope_format.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/control_envelopes.h"

namespace kxbroker {
namespace {

using Clock = std::chrono::steady_clock;

// A writer looks at the outbox and the settings at least this often.
constexpr int kWriterPollMs = 1000;
// What a client may send on its read link before the broker stops reading it.
constexpr size_t kMaxStrayBytesPerWake = 65536;

int64_t MsSince(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

}  // namespace

TransportSide::TransportSide(std::string broker_name, HelloAnswers& answers, LinkTable& table,
                             EnvelopeRouter& router, BrokerReport& report,
                             const BrokerSettings& settings)
    : broker_name_(std::move(broker_name)),
      answers_(answers),
      table_(table),
      router_(router),
      report_(report),
      settings_(settings) {}

void TransportSide::Serve(std::shared_ptr<StreamConnection> connection,
                          std::vector<uint8_t> handshake, const ConnectionInfo& info) {
  morvelta::HandshakeHeader header;
  morvelta::TransportHello hello;
  if (!morvelta::DecodeHandshakeHeader(handshake, header) ||
      !morvelta::ParseTransportHelloBody(morvelta::HandshakeBody(handshake), hello)) {
    report_.Count(kCounterBadHellos);
    return;
  }
  const HelloAnswer answer = answers_.Next();
  HelloRecord record;
  record.name = hello.own_endpoint;
  record.direction = hello.direction;
  record.target = hello.target_endpoint;
  SplitCredential(hello.credential, record.identity, record.key);
  record.version = header.version;
  record.answer = answer;
  record.through_connect = info.through_connect;
  report_.AddHello(std::move(record));

  morvelta::TransportHelloReply reply;
  reply.role = static_cast<uint8_t>(1 - hello.direction);
  reply.result = answer.result;
  reply.keep_alive_interval_ms = answer.interval_ms;
  reply.keep_alive_count = answer.count;
  std::vector<uint8_t> body;
  std::vector<uint8_t> bytes;
  if (!morvelta::BuildTransportHelloReplyBody(reply, body) ||
      !morvelta::BuildHandshake(morvelta::kTransportHandshakeName, answer.version, body, bytes)) {
    return;
  }
  if (!answer.Accepts()) {
    connection->WriteAll(bytes, DeadlineIn(kWriteTimeoutMs));
    return;
  }
  // Installed before the reply goes out: a client that has its reply may be sent to at once.
  // Nothing is written on the link before the reply: this thread holds the link's write turn
  // until the reply is out, so whoever queues for the client meanwhile leaves the outbox to
  // this thread.
  const auto link = std::make_shared<ClientLink>(connection, answer);
  const LinkRole role = static_cast<LinkRole>(hello.direction);
  std::unique_lock turn(link->write_turn());
  table_.Install(hello.own_endpoint, role, link);
  const bool noted = credentials_ != nullptr && role == LinkRole::kClientWrites;
  if (noted) credentials_->Note(hello.own_endpoint, link.get(), hello.credential);
  const bool replied = connection->WriteAll(bytes, DeadlineIn(kWriteTimeoutMs));
  turn.unlock();
  if (replied) {
    if (role == LinkRole::kClientWrites) {
      ReadEnvelopes(hello.own_endpoint, *link);
    } else {
      WriteEnvelopes(hello.own_endpoint, *link);
    }
  }
  link->Close();
  if (noted) credentials_->Forget(hello.own_endpoint, link.get());
  router_.PutBackUnfinished(hello.own_endpoint, *link);
  std::vector<OutboxItem> orphans;
  table_.Remove(hello.own_endpoint, role, link.get(), orphans);
  router_.ReturnAll(orphans);
}

void TransportSide::ReadEnvelopes(const std::string& client, ClientLink& link) {
  StreamConnection& connection = link.connection();
  while (true) {
    std::array<uint8_t, morvelta::kEnvelopeFixedBytes> fixed{};
    if (!connection.ReadExact(fixed, kNoDeadline)) return;
    size_t total = 0;
    if (!morvelta::CheckEnvelopeFixedPart(fixed, total)) {
      report_.Count(kCounterBadEnvelopes);
      return;
    }
    // The fixed part bounds the size: at most 1301 header bytes and a 16 MiB body.
    std::vector<uint8_t> bytes(total);
    std::copy(fixed.begin(), fixed.end(), bytes.begin());
    if (!connection.ReadExact(std::span(bytes).subspan(fixed.size()), kNoDeadline)) return;
    if (!router_.FromClient(client, std::move(bytes))) return;
  }
}

void TransportSide::WriteEnvelopes(const std::string& client, ClientLink& link) {
  StreamConnection& connection = link.connection();
  const HelloAnswer& answer = link.answer();
  link.NoteWrite();
  while (!connection.IsShutdown()) {
    const bool silent = settings_.silent.load();
    const bool keepalives = settings_.keepalives.load() && answer.KeepsAlive();
    if (!silent) {
      if (router_.WriteOutbox(client, link) < 0) return;
      // Other threads write outbox items on this link too (see ClientLink): idle is counted
      // from the last write of any of them.
      if (keepalives && MsSince(link.last_write()) >= answer.interval_ms) {
        // In the write turn, and not in the middle of an envelope another thread began.
        std::lock_guard turn(link.write_turn());
        if (!link.unfinished()) {
          std::vector<uint8_t> keepalive;
          if (!BuildKeepAlive(broker_name_, client, answer.version, keepalive) ||
              !connection.WriteAll(keepalive, DeadlineIn(kWriteTimeoutMs))) {
            return;
          }
          link.NoteWrite();
          report_.AddKeepAliveOut(client);
        }
      }
    }
    int timeout_ms = kWriterPollMs;
    if (!silent && keepalives) {
      const int64_t left = answer.interval_ms - MsSince(link.last_write());
      timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 0, kWriterPollMs));
    }
    switch (connection.WaitReadable(link.wake_fd(), timeout_ms)) {
      case -1:
        return;
      case 1:
        // The client never writes on its read link: this is a close, or bytes to ignore.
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

}  // namespace kxbroker
