// The track table: how a start's list becomes a table, and how two sides agree on the tracks
// both carry.
#include "engine/net/handshake/track_table.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

namespace morvelta {
namespace {

// A proper list has 1 to 255 entries, none of them 0 and none repeated; their order is free.
// Anything else gives no table at all, not a partial one.
TEST(TrackTable, BuiltOnlyFromProperLists) {
  std::vector<uint8_t> all_255(255);
  std::iota(all_255.begin(), all_255.end(), 1);
  // Only 255 track numbers exist, so a 256th entry has to repeat one.
  std::vector<uint8_t> too_many = all_255;
  too_many.push_back(1);
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    std::optional<int> count;
  };
  const Case cases[] = {
      {"session default", {1, 2, 255}, 3},     {"group receiver", {255, 1, 2, 5}, 4},
      {"every track listed", all_255, 255},    {"empty", {}, std::nullopt},
      {"track 0", {1, 0}, std::nullopt},       {"twice", {2, 1, 2}, std::nullopt},
      {"256 entries", too_many, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto table = TrackTable::FromList(c.list);
    ASSERT_EQ(table.has_value(), c.count.has_value());
    // Neither the table nor the expected count may be dereferenced for a refused list.
    if (!table) continue;
    EXPECT_EQ(table->Count(), *c.count);
    EXPECT_FALSE(table->Has(0));
    for (const uint8_t t : c.list) EXPECT_TRUE(table->Has(t));
  }
  EXPECT_EQ(*TrackTable::FromList(all_255), TrackTable::All());
}

// Without a list, 255 is the one count tried here that gives a table. With a list, the count says
// how many entries to read, and 0 is refused.
TEST(TrackTable, StartWithoutListMeansAllOnlyWithCount255) {
  EXPECT_EQ(TrackTable::FromStart(nullptr, 255), TrackTable::All());
  EXPECT_EQ(TrackTable::FromStart(nullptr, 3), std::nullopt);
  EXPECT_EQ(TrackTable::FromStart(nullptr, 0), std::nullopt);
  const uint8_t list[] = {1, 2, 255};
  EXPECT_EQ(TrackTable::FromStart(list, 3)->Count(), 3);
  EXPECT_EQ(TrackTable::FromStart(list, 0), std::nullopt);
}

TEST(TrackTable, PackedCountAndBitmap) {
  const uint8_t list[] = {1, 2, 255};
  const TrackTable table = *TrackTable::FromList(list);
  EXPECT_EQ(table.PackedCount(), 3);
  // Track t is bit t % 8 of byte t / 8, so tracks 1 and 2 give 0x02 + 0x04 = 0x06, and track 255
  // is the top bit of byte 31.
  EXPECT_EQ(table.Bitmap()[0], 0x06);
  EXPECT_EQ(table.Bitmap()[31], 0x80);
  EXPECT_TRUE(TrackTable::All().IsAll());
  EXPECT_EQ(TrackTable::All().PackedCount(), 255);
  // Bit 0 stays clear even in the full table, because track 0 does not exist.
  EXPECT_EQ(TrackTable::All().Bitmap()[0], 0xFE);

  std::array<uint8_t, kTrackBitmapBytes> bits{};
  // Sets bit 0 as well, which FromBitmap must drop for the result to equal All().
  bits.fill(0xFF);
  const TrackTable from_bits = TrackTable::FromBitmap(bits);
  EXPECT_FALSE(from_bits.Has(0));
  EXPECT_EQ(from_bits, TrackTable::All());
}

TEST(TrackTable, IntersectionKeepsWhatBothCarry) {
  const uint8_t session[] = {1, 2, 255};
  const uint8_t group[] = {255, 1, 2, 5};
  const uint8_t video_only[] = {2};
  const uint8_t other[] = {7};
  struct Case {
    const char* what;
    TrackTable a;
    TrackTable b;
    int count;
  };
  const Case cases[] = {
      {"group against session", *TrackTable::FromList(group), *TrackTable::FromList(session), 3},
      {"all against session", TrackTable::All(), *TrackTable::FromList(session), 3},
      {"all against all", TrackTable::All(), TrackTable::All(), 255},
      {"video only", *TrackTable::FromList(session), *TrackTable::FromList(video_only), 1},
      {"nothing in common", *TrackTable::FromList(session), *TrackTable::FromList(other), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // IntersectWith changes the table it is called on, so both directions work on copies. The
    // order must not matter: {255, 1, 2, 5} and {1, 2, 255} share 3 tracks either way, and having
    // none in common leaves a count of 0.
    TrackTable ab = c.a;
    ab.IntersectWith(c.b);
    TrackTable ba = c.b;
    ba.IntersectWith(c.a);
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab.Count(), c.count);
  }
}

}  // namespace
}  // namespace morvelta
