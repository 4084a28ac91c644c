// The container's own behaviour: adders and their limits, typed lookup, iteration, copying and
// the boundaries of its wire form.
#include "engine/core/message/message_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/core/message/container_test_support.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::ToHex;

// The wire form of an empty container is the size field alone, with no coded part after it.
// Reading it succeeds and replaces what was held, so an empty message is not an error, although
// IsValid is false afterwards.
TEST(ContainerEdgeCases, EmptyContainerIsFourZeroBytesAndEmptiesAFullOne) {
  MessageContainer empty;
  EXPECT_FALSE(empty.IsValid());
  std::vector<uint8_t> wire;
  ASSERT_TRUE(empty.Serialize(wire));
  EXPECT_EQ(ToHex(wire), "00000000");

  MessageContainer full;
  ASSERT_TRUE(full.AddInt("x", 1));
  ASSERT_TRUE(full.IsValid());
  ASSERT_TRUE(full.Deserialize(wire));
  EXPECT_FALSE(full.IsValid());
  EXPECT_EQ(full.Count(), 0u);
  int32_t value = 0;
  EXPECT_FALSE(full.GetInt("x", value));
}

TEST(ContainerEdgeCases, AddersRefuseWhatCannotTravel) {
  // The length byte of a name counts its NUL: 254 characters give 255, which still fits in one
  // byte, while 255 would need 256.
  const std::string name254(254, 'n');
  const std::string name255(255, 'n');
  const uint8_t byte = 1;
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below capture nothing and take their input through
    // name and data.
    bool (*add)(MessageContainer&, const char* name, const void* data);
    const char* name;
    const void* data;
    bool accepted;
  };
  auto add_string = [](MessageContainer& c, const char* n, const void* d) {
    return c.AddString(n, static_cast<const char*>(d));
  };
  auto add_binary = [](MessageContainer& c, const char* n, const void* d) {
    return c.AddBinary(n, d, 1);
  };
  // Passed a real pointer in the table, so the refusal comes from the length. The null data case
  // uses length 1, so there it comes from the pointer.
  auto add_empty_binary = [](MessageContainer& c, const char* n, const void* d) {
    return c.AddBinary(n, d, 0);
  };
  auto add_int = [](MessageContainer& c, const char* n, const void*) { return c.AddInt(n, 1); };
  const Case cases[] = {
      {"254-character name", add_string, name254.c_str(), "v", true},
      {"255-character name", add_string, name255.c_str(), "v", false},
      {"255-character name, int", add_int, name255.c_str(), nullptr, false},
      {"empty name", add_int, "", nullptr, true},
      {"null name", add_int, nullptr, nullptr, false},
      {"null text", add_string, "s", nullptr, false},
      {"empty text", add_string, "s", "", true},
      {"null data", add_binary, "b", nullptr, false},
      {"zero-length binary", add_empty_binary, "b", &byte, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageContainer container;
    EXPECT_EQ(c.add(container, c.name, c.data), c.accepted);
    // A refused add must leave no trace, neither in the count nor as a partly written entry in the
    // raw list.
    EXPECT_EQ(container.Count(), c.accepted ? 1u : 0u);
    EXPECT_EQ(container.RawEntries().empty(), !c.accepted);
  }
}

// A field taken from the container itself, as when a received value is forwarded into a reply:
// the list grows (and moves) while the adder still reads the name or value from it.
TEST(ContainerEdgeCases, AddersTakeNamesAndValuesFromTheSameContainer) {
  struct Case {
    const char* name;
    // add appends an entry whose name or value points into c, and check then looks the result up
    // again. The round number makes names unique where the lookup must find the newest entry.
    bool (*add)(MessageContainer& c, int round);
    bool (*check)(const MessageContainer& c, int round);
  };
  // Static, so the lambdas can use it without a capture and still convert to function pointers.
  static const std::string kText(100, 't');
  const Case cases[] = {
      {"string value",
       [](MessageContainer& c, int round) {
         return c.AddString(("s" + std::to_string(round)).c_str(), c.GetString("seed"));
       },
       [](const MessageContainer& c, int round) {
         const char* got = c.GetString(("s" + std::to_string(round)).c_str());
         return got != nullptr && std::string(got) == kText;
       }},
      {"binary value",
       [](MessageContainer& c, int round) {
         uint32_t length = 0;
         const uint8_t* data = c.GetBinary("blob", length);
         return c.AddBinary(("b" + std::to_string(round)).c_str(), data, length);
       },
       [](const MessageContainer& c, int round) {
         uint32_t length = 0;
         const uint8_t* data = c.GetBinary(("b" + std::to_string(round)).c_str(), length);
         // The source holds the values 0 to 63 in order, so the first and last byte together with
         // the length show that both ends arrived.
         return data != nullptr && length == 64 && data[0] == 0 && data[63] == 63;
       }},
      {"name of every kind",
       [](MessageContainer& c, int) {
         // Each call reads the name afresh: a pointer from before an add may be stale.
         return c.AddBool(c.GetString("name"), true) && c.AddInt(c.GetString("name"), 7) &&
                c.AddUint64(c.GetString("name"), 9) && c.AddString(c.GetString("name"), "v") &&
                c.AddBinary(c.GetString("name"), "w", 1);
       },
       [](const MessageContainer& c, int) {
         // The name is the 50-character text stored under "name", and it is the same in every
         // round. Lookup returns the first match, so later rounds check that the earliest entries
         // survive while the list grows.
         const std::string name(kText.substr(0, 50));
         bool b = false;
         int32_t i = 0;
         uint64_t u = 0;
         uint32_t length = 0;
         return c.GetBool(name.c_str(), b) && b && c.GetInt(name.c_str(), i) && i == 7 &&
                c.GetUint64(name.c_str(), u) && u == 9 &&
                std::string(c.GetString(name.c_str())) == "v" &&
                c.GetBinary(name.c_str(), length) != nullptr && length == 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageContainer container;
    // The three source entries take 112, 75 and 62 bytes, 249 in all. In the string case a round
    // adds 110 or 111 more, which brings the list to 4679 bytes after 40 rounds.
    ASSERT_TRUE(container.AddString("seed", kText.c_str()));
    uint8_t blob[64];
    for (int i = 0; i < 64; ++i) blob[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(container.AddBinary("blob", blob, sizeof blob));
    ASSERT_TRUE(container.AddString("name", kText.substr(0, 50).c_str()));
    // Enough rounds for the list to move several times.
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      // A failed add ends the test, since the check that follows would have nothing to find.
      ASSERT_TRUE(c.add(container, round));
      EXPECT_TRUE(c.check(container, round));
    }
  }
}

TEST(ContainerEdgeCases, ListIsCappedAtTheSizeEitherSideAccepts) {
  MessageContainer container;
  // The entry around this data takes 1 + 4 + 1 + 4 bytes, so the list ends 10 bytes short of the
  // cap.
  const std::vector<uint8_t> big(MessageContainer::kMaxRawBytes - 20, 0xAB);
  ASSERT_TRUE(container.AddBinary("big", big.data(), big.size()));
  const size_t used = container.RawEntries().size();
  const size_t left = MessageContainer::kMaxRawBytes - used;
  // An entry "b" with a binary takes 1 + 2 + 1 + 4 bytes besides its data.
  EXPECT_FALSE(container.AddBinary("b", big.data(), left - 8 + 1));
  // With 10 bytes left the data may be 2 bytes long; the 3 bytes tried before would pass the cap
  // by one. This add also shows that the refused one used up no room.
  ASSERT_TRUE(container.AddBinary("b", big.data(), left - 8));
  EXPECT_EQ(container.RawEntries().size(), MessageContainer::kMaxRawBytes);
  // Even the 5 bytes of a small bool entry no longer fit once the list is exactly full.
  EXPECT_FALSE(container.AddBool("c", true));
}

TEST(ContainerLookup, FirstEntryOfNameAndTypeIgnoringAsciiCase) {
  MessageContainer container;
  ASSERT_TRUE(container.AddString("Method", "Login"));
  ASSERT_TRUE(container.AddString("OnlyText", "12"));
  ASSERT_TRUE(container.AddInt("Twice", 1));
  // The same name in other letters is accepted as a separate entry. Adding never replaces, so the
  // lookup below has to return the earlier value, 1.
  ASSERT_TRUE(container.AddInt("TWICE", 2));
  ASSERT_TRUE(container.AddBool("Flag", true));
  ASSERT_TRUE(container.AddUint64("Stamp", 0x0123456789ABCDEFull));
  // Begins with a zero byte, so the data is right only if its length is carried and not found by
  // looking for a NUL.
  const uint8_t blob[] = {0, 1, 2};
  ASSERT_TRUE(container.AddBinary("Blob", blob, sizeof blob));
  ASSERT_TRUE(container.AddString("\xC4", "latin"));

  ASSERT_NE(container.GetString("method"), nullptr);
  EXPECT_STREQ(container.GetString("METHOD"), "Login");
  int32_t value = 0;
  // A lookup does not convert: the text "12" is not found as an integer, and "Method" below is
  // found neither as a bool nor as binary data.
  EXPECT_FALSE(container.GetInt("OnlyText", value));
  ASSERT_TRUE(container.GetInt("twice", value));
  EXPECT_EQ(value, 1);
  bool flag = false;
  EXPECT_TRUE(container.GetBool("flag", flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(container.GetBool("Method", flag));
  uint64_t stamp = 0;
  ASSERT_TRUE(container.GetUint64("stamp", stamp));
  EXPECT_EQ(stamp, 0x0123456789ABCDEFull);
  uint32_t length = 0;
  const uint8_t* data = container.GetBinary("BLOB", length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(data, blob, 3), 0);
  EXPECT_EQ(container.GetBinary("Method", length), nullptr);
  // Only ASCII letters fold: a Latin-1 letter is a byte like any other.
  EXPECT_EQ(container.GetString("\xE4"), nullptr);
  EXPECT_NE(container.GetString("\xC4"), nullptr);
  // The whole name must match; neither a shorter nor a longer one will do.
  EXPECT_EQ(container.GetString("Metho"), nullptr);
  EXPECT_EQ(container.GetString("Methods"), nullptr);
  EXPECT_EQ(container.GetString(nullptr), nullptr);
}

// Next has to be called before the first entry can be read. The Current getters look at the entry
// reached and do not move on.
TEST(ContainerIteration, WalksEveryEntryOnceThenStaysAtTheEnd) {
  MessageContainer container;
  EXPECT_FALSE(container.Next());
  EXPECT_EQ(container.CurrentName(), nullptr);

  ASSERT_TRUE(container.AddInt("one", 1));
  ASSERT_TRUE(container.AddString("two", "2"));
  ASSERT_TRUE(container.AddBinary("three", "3", 1));
  // The call to Next above already ran to the end of the empty list, so the walk is started again
  // after the adds.
  container.Rewind();
  EXPECT_EQ(container.CurrentName(), nullptr);  // before the first entry

  ASSERT_TRUE(container.Next());
  EXPECT_STREQ(container.CurrentName(), "one");
  int32_t value = 0;
  ASSERT_TRUE(container.CurrentInt(value));
  EXPECT_EQ(value, 1);
  // Asking for the wrong type gives null or false and keeps the position, so the next call to Next
  // still reaches "two".
  EXPECT_EQ(container.CurrentString(), nullptr);

  ASSERT_TRUE(container.Next());
  EXPECT_STREQ(container.CurrentString(), "2");
  EXPECT_FALSE(container.CurrentInt(value));
  uint32_t length = 0;
  EXPECT_EQ(container.CurrentBinary(length), nullptr);

  ASSERT_TRUE(container.Next());
  ASSERT_NE(container.CurrentBinary(length), nullptr);
  EXPECT_EQ(length, 1u);

  EXPECT_FALSE(container.Next());
  // Calling Next again at the end neither wraps round nor fails in another way; only Rewind starts
  // a new walk.
  EXPECT_FALSE(container.Next());
  EXPECT_EQ(container.CurrentName(), nullptr);
  container.Rewind();
  ASSERT_TRUE(container.Next());
  EXPECT_STREQ(container.CurrentName(), "one");
}

TEST(ContainerCopy, CopyReplacesTheTargetAndEmptySourceRefuses) {
  MessageContainer source;
  MessageContainer target;
  ASSERT_TRUE(target.AddInt("old", 1));
  // An empty source is refused before the target is touched, so the old entry is still there.
  EXPECT_FALSE(source.CopyTo(target));
  EXPECT_EQ(target.Count(), 1u);

  ASSERT_TRUE(source.AddString("a", "b"));
  ASSERT_TRUE(source.AddInt("c", 4));
  ASSERT_TRUE(source.CopyTo(target));
  EXPECT_EQ(EntryLines(target), EntryLines(source));
  EXPECT_EQ(target.Count(), 2u);
  int32_t value = 0;
  // The copy replaces the target's entries and does not merge with them.
  EXPECT_FALSE(target.GetInt("old", value));
  // Copying onto itself must not clear the list before it is read.
  ASSERT_TRUE(source.CopyTo(source));
  EXPECT_EQ(source.Count(), 2u);
}

// Lists long enough for the model to halve its counts, including one byte value repeated.
TEST(ContainerRoundTrip, LongListsSurviveTheModelHalving) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(3);
  std::vector<uint8_t> noise(40000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> same(100000, 0);
  const std::vector<uint8_t> ones(1022, 1);

  // Pointers keep the large vectors from being copied into the array.
  const std::vector<uint8_t>* const inputs[] = {&noise, &same, &ones};
  for (const std::vector<uint8_t>* data : inputs) {
    SCOPED_TRACE(data->size());
    MessageContainer container;
    ASSERT_TRUE(container.AddBinary("data", data->data(), data->size()));
    // These entries follow the long data, so a decoder that loses step inside it would also damage
    // them.
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(container.AddInt(("n" + std::to_string(i)).c_str(), i));
    std::vector<uint8_t> wire;
    ASSERT_TRUE(container.Serialize(wire));
    MessageContainer read;
    ASSERT_TRUE(read.Deserialize(wire));
    EXPECT_EQ(EntryLines(read), EntryLines(container));
    // EntryLines shows only the decoded view, so the raw lists are compared byte for byte as well.
    EXPECT_TRUE(std::equal(read.RawEntries().begin(), read.RawEntries().end(),
                           container.RawEntries().begin(), container.RawEntries().end()));
  }
}

}  // namespace
}  // namespace morvelta
