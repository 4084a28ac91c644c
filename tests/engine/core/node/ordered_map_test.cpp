/*
 * Checks the map's insert, assign, erase and lookup rules and the order in which it is walked.
 * Insert never overwrites while Assign does, and a failed lookup gives End(). Keys are ordered by
 * their unsigned bytes whatever the order of insertion, and that order also decides which entry an
 * erase returns and what a range covers.
 */
#include "engine/core/node/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvelta {
namespace {

using NameMap = OrderedMap<std::string, int>;

// Walks with the static Next rather than the iterator's own increment, so the tests that use it
// check that function as well.
std::vector<std::string> Keys(const NameMap& map) {
  std::vector<std::string> keys;
  for (auto it = map.Begin(); it != map.End(); it = NameMap::Next(it)) keys.push_back(it->first);
  return keys;
}

TEST(OrderedMapTest, InsertKeepsTheFirstValueAndAssignReplaces) {
  NameMap map;
  EXPECT_TRUE(map.IsValid());
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_TRUE(map.Insert("Sender", 1));
  EXPECT_FALSE(map.Insert("Sender", 2));
  EXPECT_EQ(map.Find("Sender")->second, 1);
  EXPECT_EQ(map.Size(), 1u);

  // Assign returns the entry's position whether it replaced a value, as here, or added a key, as
  // with "Protocol" below.
  auto it = map.Assign("Sender", 3);
  EXPECT_EQ(it->first, "Sender");
  EXPECT_EQ(map.Find("Sender")->second, 3);
  map.Assign("Protocol", 4);
  EXPECT_EQ(map.Size(), 2u);
  EXPECT_EQ(map.Find("Protocol")->second, 4);
  EXPECT_EQ(map.Find("protocol"), map.End());
}

TEST(OrderedMapTest, EraseByKeyIteratorAndRange) {
  NameMap map;
  // Inserted out of order, so that the sorted results below cannot come from insertion order.
  for (const char* key : {"e", "a", "d", "b", "c"}) map.Insert(key, 0);
  EXPECT_EQ(map.Erase("x"), 0u);
  EXPECT_EQ(map.Erase("c"), 1u);
  EXPECT_EQ(map.Erase("c"), 0u);

  // Erasing by iterator returns the following entry. With "c" already gone, that is "d"; erasing
  // "e", the last one, returns End().
  auto next = map.Erase(map.Find("b"));
  ASSERT_NE(next, map.End());
  EXPECT_EQ(next->first, "d");
  EXPECT_EQ(map.Erase(map.Find("e")), map.End());
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"a", "d"}));

  map.Insert("z", 0);
  // The range is half open: "a" and "d" go, while "z" at its end stays and is returned.
  EXPECT_EQ(map.Erase(map.Begin(), map.Find("z"))->first, "z");
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"z"}));
  map.Clear();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.Begin(), map.End());
}

TEST(OrderedMapTest, IteratesInAscendingUnsignedByteOrder) {
  NameMap map;
  const std::string high = "\xC3\xA9t\xC3\xA9";  // "été": first byte 0xC3
  for (const std::string& key : {high, std::string("zz"), std::string("Z"), std::string("ab"),
                                 std::string("a"), std::string(""), std::string("a\x7F")}) {
    EXPECT_TRUE(map.Insert(key, 0));
  }
  // Shorter prefix first; 0x7F and 0xC3 after every ASCII letter (a signed compare would put
  // 0xC3 first).
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"", "Z", "a", "ab", "a\x7F", "zz", high}));

  // Range-for must visit the same entries in the same order as stepping with Next.
  std::vector<std::string> range_for;
  for (const auto& [key, value] : map) range_for.push_back(key);
  EXPECT_EQ(range_for, Keys(map));
  EXPECT_EQ(NameMap::Next(map.Find(high)), map.End());
}

TEST(OrderedMapTest, TransparentLookupFindsWithoutACopy) {
  // std::less<> lets Find compare a string_view with the stored strings directly, so a path
  // component can be looked up without building a std::string.
  OrderedMap<std::string, int, std::less<>> map;
  map.Insert("Receivers", 7);
  const std::string_view path = "Receivers\\AudioPlayback";
  auto it = map.Find(path.substr(0, 9));
  ASSERT_NE(it, map.End());
  EXPECT_EQ(it->second, 7);
  // Eight characters give "Receiver", a mere prefix of the key, which must not match.
  EXPECT_EQ(map.Find(path.substr(0, 8)), map.End());
}

}  // namespace
}  // namespace morvelta
