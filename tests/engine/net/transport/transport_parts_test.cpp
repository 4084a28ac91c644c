// The transport's small parts on their own: the connect-failure cache's choice of entry and
// the peer queue's bounds and ageing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/transport/connect_failure_cache.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/peer_queue.h"
#include "engine/net/transport/transport_envelope.h"

namespace morvelta {
namespace {

TEST(ConnectFailureCache, UpdatesThenFillsThenOverwritesTheOldest) {
  int64_t now = 1000;
  ConnectFailureCache cache([&] { return now; });
  for (int i = 0; i < 60; ++i) {
    now = 1000 + i;
    cache.Record("E" + std::to_string(i), static_cast<uint8_t>(i % 5));
  }
  // The same name keeps its entry and takes the new code and time.
  now = 5000;
  cache.Record("E7", 4);
  uint8_t code = 0;
  int64_t seconds = 0;
  ASSERT_TRUE(cache.Get("E7", code, seconds));
  EXPECT_EQ(code, 4);
  EXPECT_EQ(seconds, 5000);
  // A 61st name replaces the oldest (E0), the rest stay.
  cache.Record("NEW", 2);
  EXPECT_FALSE(cache.Get("E0", code, seconds));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seconds, 0);
  ASSERT_TRUE(cache.Get("NEW", code, seconds));
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(cache.Get("E1", code, seconds));
  // A cleared entry is the next free one.
  cache.Clear("E30");
  EXPECT_FALSE(cache.Get("E30", code, seconds));
  cache.Record("AFTER", 3);
  EXPECT_TRUE(cache.Get("E1", code, seconds));
  EXPECT_TRUE(cache.Get("AFTER", code, seconds));
  // Names are exact.
  EXPECT_FALSE(cache.Get("e1", code, seconds));
}

std::vector<uint8_t> EnvelopeWith(uint32_t id, uint32_t time_to_live_ms) {
  TransportEnvelope envelope;
  const std::vector<uint8_t> body = {1};
  EXPECT_TRUE(envelope.Build(true, id, {"A", "", "", "B", "S"}, time_to_live_ms, body));
  return envelope.TakeBuffer();
}

uint32_t IdOf(const std::vector<uint8_t>& bytes) {
  return bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24;
}

TEST(PeerQueue, BoundsPutBackAndAgeing) {
  PeerQueue queue(3);
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_FALSE(queue.Append(EnvelopeWith(id, 100 * id)));
  // Over the limit the head comes back; a put-back on a full queue comes back itself.
  const auto overflow = queue.Append(EnvelopeWith(4, 400));
  ASSERT_TRUE(overflow);
  EXPECT_EQ(IdOf(*overflow), 1u);
  const auto refused = queue.PutBack(EnvelopeWith(9, 900));
  ASSERT_TRUE(refused);
  EXPECT_EQ(IdOf(*refused), 9u);
  EXPECT_EQ(IdOf(queue.PopFront()), 2u);
  EXPECT_FALSE(queue.PutBack(EnvelopeWith(2, 200)));
  EXPECT_EQ(IdOf(queue.front()), 2u);

  // Below the elapsed time: out; equal or above: kept with the time taken off.
  const std::vector<std::vector<uint8_t>> expired = queue.Age(300);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(IdOf(expired[0]), 2u);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(EnvelopeTimeToLive(queue.front()), 0u);
  const std::vector<std::vector<uint8_t>> all = queue.TakeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(IdOf(all[0]), 3u);
  EXPECT_EQ(EnvelopeTimeToLive(all[1]), 100u);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace morvelta
