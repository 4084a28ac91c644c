// The broker's link table on its own, without a broker process: the ageing of what waits in
// a client's outbox. The ageing pass reads its clock before it takes the table's lock, so
// envelopes may be queued after that reading; they have not waited at all.

#include "tools/broker/link_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_envelope.h"
#include "platform/sys/unique_fd.h"
#include "tools/broker/client_link.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/stream_connection.h"

namespace kxbroker::test {
namespace {

using std::chrono::milliseconds;

constexpr char kClient[] = "ageing:1";
constexpr uint32_t kTimeToLiveMs = 2000;

std::vector<uint8_t> Envelope(uint32_t ttl_ms) {
  const uint8_t body = 1;
  morvelta::TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, 7, {"other:2", "CHAT", "", kClient, "CHAT"}, ttl_ms,
                             std::span(&body, 1)));
  return envelope.TakeBuffer();
}

// A table that knows the client, whose read link is one end of a socket pair.
struct TableWithClient {
  LinkTable table;
  kx::UniqueFd peer;
};

std::unique_ptr<TableWithClient> MakeTable() {
  auto made = std::make_unique<TableWithClient>();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  made->peer = kx::UniqueFd(fds[1]);
  auto connection = std::make_shared<StreamConnection>(kx::UniqueFd(fds[0]));
  made->table.Install(kClient, LinkRole::kClientReads,
                      std::make_shared<ClientLink>(connection, HelloAnswer{}));
  return made;
}

TEST(LinkTableTest, AgeingCountsOnlyTheTimeAnEnvelopeHasWaited) {
  struct Case {
    const char* name;
    milliseconds clock_after_queuing;  // the ageing pass's reading, from the queuing time
    bool raw;
    bool expired;
  };
  const Case cases[] = {
      // The pass read its clock, then the envelope was queued before the pass got the lock.
      {"queued 5 ms after the pass read its clock", milliseconds(-5), false, false},
      {"queued a minute after the pass read its clock", milliseconds(-60000), false, false},
      {"queued at the reading", milliseconds(0), false, false},
      {"waited exactly its time-to-live", milliseconds(kTimeToLiveMs), false, false},
      {"waited 1 ms longer than its time-to-live", milliseconds(kTimeToLiveMs + 1), false, true},
      {"raw bytes never expire", milliseconds(10 * kTimeToLiveMs), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TableWithClient> made = MakeTable();
    ASSERT_NE(made, nullptr);
    const SteadyTime queued = std::chrono::steady_clock::now();
    OutboxItem item{Envelope(kTimeToLiveMs), queued, c.raw};
    std::vector<OutboxItem> overflow;
    ASSERT_TRUE(made->table.Enqueue(kClient, item, overflow));
    ASSERT_TRUE(overflow.empty());

    const std::vector<OutboxItem> expired = made->table.TakeExpired(queued + c.clock_after_queuing);
    EXPECT_EQ(expired.size(), c.expired ? 1u : 0u);
    EXPECT_EQ(made->table.Clients().at(0).queued, c.expired ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kxbroker::test
