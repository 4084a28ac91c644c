// The user-list cache on hand-made list bodies: the bounds of a walk, the merge into the known
// users, the users asked about, the details read out, the call history and the tables the
// program holds while lists change.

#include "engine/session/user_list_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/session/system_time.h"
#include "tests/engine/session/scoped_time_zone.h"

namespace morvelta {
namespace {

// A list body written key by key.
class Body {
 public:
  // The name opens a new user; the fields added after it describe that user until the next name,
  // so the order of the chained calls matters.
  Body& User(const std::string& name) { return Text("UserName", name); }
  Body& Text(const char* key, const std::string& value) {
    EXPECT_TRUE(body_.AddString(key, value.c_str()));
    return *this;
  }
  Body& Int(const char* key, int32_t value) {
    EXPECT_TRUE(body_.AddInt(key, value));
    return *this;
  }
  // The stamp goes in as raw bytes without a validity check, so a test can also give a date such
  // as 30 February.
  Body& Time(const SystemTime& time) {
    const auto bytes = time.Serialize();
    EXPECT_TRUE(body_.AddBinary("time", bytes.data(), bytes.size()));
    return *this;
  }
  const MessageContainer& get() const { return body_; }

 private:
  MessageContainer body_;
};

// Holds copies of an entry's texts, so rows compare by content and stay valid after the cache
// renews the table.
struct Row {
  std::string user, display, call_id;
  intptr_t status;
  std::string time;
  friend bool operator==(const Row&, const Row&) = default;
};

// Copies entries up to the first one with a null user name, which ends a table. A null table gives
// no rows. The other texts of an entry must not be null, as strings are built from them here.
std::vector<Row> Rows(const KXUserEntry* table) {
  std::vector<Row> rows;
  for (; table != nullptr && table->user_name != nullptr; ++table) {
    rows.push_back(
        {table->user_name, table->display_name, table->call_id, table->status, table->time});
  }
  return rows;
}

// Reads a list through GetList and checks what holds for a valid kind: there is a table even when
// the list is empty, and the returned count equals the number of entries before the terminator.
// Some tests drop the rows and call it for what a read does to the cache.
std::vector<Row> ReadList(UserListCache& cache, int32_t kind) {
  const KXUserEntry* table = nullptr;
  const int count = cache.GetList(kind, &table);
  EXPECT_NE(table, nullptr);
  std::vector<Row> rows = Rows(table);
  EXPECT_EQ(count, static_cast<int>(rows.size()));
  return rows;
}

// Pins the memory layout of the table at compile time: status follows three pointer-sized fields
// without padding. Adding a field or moving status stops the build.
TEST(UserListCache, EntryIsFivePointerSizedFields) {
  static_assert(sizeof(KXUserEntry) == 5 * sizeof(void*));
  static_assert(offsetof(KXUserEntry, status) == 3 * sizeof(void*));
  static_assert(KX_USER_INFO_FIELDS == 11 && KX_USER_INFO_FIELD_BYTES == kUserInfoFieldBytes);
}

TEST(UserListCache, KindsAndEmptyLists) {
  UserListCache cache;
  for (const int32_t kind : {-1, 11, 1000}) {
    // The pointer starts out non-null so that the check can see GetList reset it for a kind out of
    // range.
    const KXUserEntry dummy{};
    const KXUserEntry* table = &dummy;
    EXPECT_EQ(cache.GetList(kind, &table), 0);
    EXPECT_EQ(table, nullptr);
  }
  // Kind 0 can be read, as an empty list, but not filled; 11 can be neither read nor filled.
  EXPECT_FALSE(cache.SetList(0, Body().User("ann").get()));
  EXPECT_FALSE(cache.SetList(11, Body().User("ann").get()));
  EXPECT_TRUE(ReadList(cache, 0).empty());

  // An empty history list is not remembered; an empty address book is.
  EXPECT_TRUE(ReadList(cache, KXL_MISSED).empty());
  EXPECT_EQ(cache.list_to_fetch(), 0);
  EXPECT_TRUE(ReadList(cache, KXL_BOOK).empty());
  EXPECT_EQ(cache.list_to_fetch(), KXL_BOOK);
  // Reading a different list leaves the remembered address book in place. It is forgotten once the
  // book itself has been set and read.
  ASSERT_TRUE(cache.SetList(KXL_SEARCH, Body().User("ann").get()));
  ReadList(cache, KXL_SEARCH);
  EXPECT_EQ(cache.list_to_fetch(), KXL_BOOK);
  ASSERT_TRUE(cache.SetList(KXL_BOOK, Body().User("ann").get()));
  ReadList(cache, KXL_BOOK);
  EXPECT_EQ(cache.list_to_fetch(), 0);
}

TEST(UserListCache, WalkTakesNinetyNineUsers) {
  UserListCache cache;
  Body body;
  // These keys stand before the first user and must not produce an entry.
  body.Text("Method", "SearchAddressBook").Int("AddressBook", 1);
  for (int i = 0; i < 150; ++i) body.User("user" + std::to_string(i)).Int("UserPresStatus", 1);
  ASSERT_TRUE(cache.SetList(KXL_BOOK, body.get()));
  const KXUserEntry* table = nullptr;
  // Of the 150 users, user0 to user98 are taken, so index 99 is the terminator, with all its
  // fields null or zero.
  ASSERT_EQ(cache.GetList(KXL_BOOK, &table), 99);
  EXPECT_STREQ(table[98].user_name, "user98");
  const KXUserEntry terminator = table[99];
  EXPECT_EQ(terminator.user_name, nullptr);
  EXPECT_EQ(terminator.display_name, nullptr);
  EXPECT_EQ(terminator.call_id, nullptr);
  EXPECT_EQ(terminator.status, 0);
  EXPECT_EQ(terminator.time, nullptr);
  // The limit covers the known users as well: those past the 99th leave no record behind.
  EXPECT_EQ(cache.known_user_count(), 99u);
  EXPECT_EQ(cache.FindUser("user99"), nullptr);
}

TEST(UserListCache, EntriesFromBodyAndKnownUsers) {
  const test::ScopedTimeZone zone("UTC");
  UserListCache cache;
  // Both long texts have 300 bytes, but they are cut at different places because one consists of
  // two-byte characters.
  const std::string long_name(300, 'x');
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";  // 300 bytes of two-byte characters
  Body body;
  body.Text("DisplayName", "before any user")
      .User("ann")
      .Text("DisplayName", "Ann A.")
      .Text("CallId", "1001")
      .Int("UserPresStatus", 2)
      .Int("PubConfStatus", 5)
      .Time({2004, 3, 5, 5, 14, 7, 9, 123})
      .User("bob")
      .Time({2004, 2, 0, 30, 0, 0, 0, 0})  // no such day: no time text
      .Int("USERNAME", 3)                  // not a text: skipped
      .User("")                            // a user without a name is not taken
      .Int("UserPresStatus", 1)
      .User(long_name)
      .Text("displayname", cyrillic)
      .User("ann");  // again, only by name: the known names fill in
  ASSERT_TRUE(cache.SetList(KXL_BOOK, body.get()));
  // Texts are cut to at most 259 bytes without splitting a character: 259 would halve the 130th
  // Cyrillic letter, so 258 bytes remain. Bob has no display name or call id and shows his user
  // name for both. His status stays 0, since the 1 in the body follows the nameless user. The
  // second ann gets her known names back, but not the earlier status or time.
  const std::vector<Row> expected = {
      {"ann", "Ann A.", "1001", 2, "07D4000300050005000E00070009007B"},
      {"bob", "bob", "bob", 0, ""},
      {std::string(259, 'x'), cyrillic.substr(0, 258), std::string(259, 'x'), 0, ""},
      {"ann", "Ann A.", "1001", 0, ""},
  };
  EXPECT_EQ(ReadList(cache, KXL_BOOK), expected);

  // The participants list shows the conference status.
  ASSERT_TRUE(cache.SetList(KXL_PARTICIPANTS, body.get()));
  // From the same body the address book showed 2 for ann, out of UserPresStatus; here she shows 5,
  // out of PubConfStatus.
  const std::vector<Row> participants = ReadList(cache, KXL_PARTICIPANTS);
  ASSERT_EQ(participants.size(), 4u);
  EXPECT_EQ(participants[0].status, 5);
  EXPECT_EQ(participants[1].status, 0);
}

// A known user at each detail level meets a list entry; the entry's flags say which fields
// the known record takes, the higher detail level wins and missing texts are filled.
TEST(UserListCache, MergeIntoKnownUser) {
  // known_detail is the level the record is brought to before the merge: 0 merely listed, 1 asked
  // about, 2 answered, 4 read from a details list. The last two fields are the level and list kind
  // expected after it.
  struct Case {
    const char* name;
    int32_t known_detail;
    bool entry_has_call_id;
    int32_t entry_kind;
    int32_t detail;
    int32_t list_kind;
  } cases[] = {
      {"never asked, entry without call id", 0, false, KXL_SEARCH, 0, KXL_SEARCH},
      {"never asked, entry with call id", 0, true, KXL_SEARCH, 2, KXL_BOOK},
      {"asked, entry without call id", 1, false, KXL_SEARCH, 1, KXL_SEARCH},
      {"asked, entry with call id", 1, true, KXL_SEARCH, 2, KXL_BOOK},
      {"registration known, entry without call id", 2, false, KXL_SEARCH, 2, KXL_SEARCH},
      {"registration known, details entry", 2, true, KXL_USERINFO, 4, KXL_BOOK},
      {"full, entry with call id", 4, true, KXL_SEARCH, 4, KXL_BOOK},
      {"full, entry without call id", 4, false, KXL_SEARCH, 4, KXL_SEARCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserListCache cache;
    // Known first from the address book by name, with a company.
    ASSERT_TRUE(cache.SetList(KXL_BOOK, Body().User("ann").Text("company", "Old Co").get()));
    ReadList(cache, KXL_BOOK);
    // The steps build on each other: taking the user to ask raises the level from 0 to 1, the
    // answer to 2 and a details list to 4. A record at level 4 has therefore been through all of
    // them.
    if (c.known_detail >= 1) {
      EXPECT_EQ(cache.TakeUserToAsk(), "ann");
    }
    if (c.known_detail >= 2) {
      EXPECT_EQ(cache.LearnUser("ann", "Ann A.", ""), KXL_BOOK);
    }
    if (c.known_detail == 4) {
      ASSERT_TRUE(cache.SetList(KXL_USERINFO, Body().User("ann").Text("CallId", "1001").get()));
      ReadList(cache, KXL_USERINFO);
    }
    ASSERT_NE(cache.FindUser("ann"), nullptr);
    ASSERT_EQ(cache.FindUser("ann")->detail_level, c.known_detail);

    // The entry brings a display name, presence and phone but no company, so one merge shows
    // fields being replaced, filled and kept.
    Body entry;
    entry.User("ann").Text("DisplayName", "Other Name").Int("UserPresStatus", 1);
    entry.Text("phone", "+1 555");
    if (c.entry_has_call_id) entry.Text("CallId", "2002");
    ASSERT_TRUE(cache.SetList(c.entry_kind, entry.get()));
    const std::vector<Row> rows = ReadList(cache, c.entry_kind);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].display, "Other Name");  // the list's own text is shown

    const UserRecord& known = *cache.FindUser("ann");
    EXPECT_EQ(known.detail_level, c.detail);
    // An entry without a call id moves the record to its own list kind; one with a call id leaves
    // it at the address book.
    EXPECT_EQ(known.list_kind, c.list_kind);
    EXPECT_EQ(known.presence, 1);
    EXPECT_EQ(known.company, "Old Co");  // not in the entry: kept
    EXPECT_EQ(known.phone, "+1 555");
    // A text already known wins over the entry's. From level 2 on the answer has stored Ann A.;
    // below that the name was still empty and the entry fills it.
    EXPECT_EQ(known.display_name, c.known_detail >= 2 ? "Ann A." : "Other Name");
    // At level 4 the details list has already given 1001, so 2002 is not taken. At level 2 the
    // answer came with an empty call id, which the entry can still fill.
    EXPECT_EQ(known.call_id, c.known_detail == 4 ? "1001" : (c.entry_has_call_id ? "2002" : ""));
    // The company flag is expected although this entry has no company, because the first address
    // book entry brought one. The detail flag depends on a call id in the entry or a level of at
    // least 2 before it.
    const uint32_t flags = kMergeCompany | kMergePhone | kMergePresence |
                           (c.entry_has_call_id || c.known_detail >= 2 ? kMergeDetailLevel : 0) |
                           kMergeListKind;
    EXPECT_EQ(known.merge_flags, flags);
  }
}

TEST(UserListCache, UnknownUsersAreAskedOneAtATime) {
  UserListCache cache;
  Body body;
  body.User("zoe")
      .User("amy")
      .User("gone")
      .Int("UserPresStatus", -1)
      .User("kim")
      .Text("CallId", "7");
  ASSERT_TRUE(cache.SetList(KXL_BOOK, body.get()));
  const std::vector<Row> rows = ReadList(cache, KXL_BOOK);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{"zoe", "zoe", "zoe", 0, ""}));
  // By name; an unknown presence is never asked; a user with a call id is known already.
  EXPECT_EQ(cache.TakeUserToAsk(), "amy");
  EXPECT_EQ(cache.TakeUserToAsk(), "zoe");
  // A user is handed out once; an empty name means that nobody is left to ask about.
  EXPECT_EQ(cache.TakeUserToAsk(), "");
  // The answer reports the list the user was shown in; a user in no such list reports none.
  EXPECT_EQ(cache.LearnUser("zoe", "Zoe Z.", "3003"), KXL_BOOK);
  EXPECT_EQ(cache.LearnUser("gone", "Gone", "4004"), 0);
  // An empty name is neither reported nor stored, so it cannot become a known user.
  EXPECT_EQ(cache.LearnUser("", "No One", "5005"), 0);
  EXPECT_EQ(cache.FindUser(""), nullptr);
  // No new body was set: the next read takes the learned name and call id from the known user in
  // place of the user name shown before.
  EXPECT_EQ(ReadList(cache, KXL_BOOK)[0], (Row{"zoe", "Zoe Z.", "3003", 0, ""}));
}

TEST(UserListCache, ReadUserInfoFillsSevenFields) {
  UserListCache cache;
  Body details;
  details.User("ann")
      .Text("DisplayName", "Ann A.")
      .Text("CallId", "1001")
      .Text("FirstName", "Ann")
      .Text("LastName", std::string(300, 'L'))
      .Text("company", "Co")
      .Text("phone", "+1 555");
  ASSERT_TRUE(cache.SetList(KXL_USERINFO, details.get()));
  ReadList(cache, KXL_USERINFO);
  // Bob gets a call id from the address book but no details list, so reading him must still report
  // that details are needed.
  ASSERT_TRUE(cache.SetList(KXL_BOOK, Body().User("bob").Text("CallId", "2002").get()));
  ReadList(cache, KXL_BOOK);

  struct Case {
    const char* name;
    bool needs_details;
    std::vector<std::string> fields;
  } cases[] = {
      {"ann", false, {"ann", "Ann A.", "1001", "Ann", std::string(259, 'L'), "Co", "+1 555"}},
      {"bob", true, {"bob", "", "2002", "", "", "", ""}},
      {"nobody", true, {"", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each buffer is one byte longer than a field. The 0x55 fill marks untouched memory, and the
    // extra byte must keep it, or a write ran past the field's end.
    std::array<std::array<char, kUserInfoFieldBytes + 1>, KX_USER_INFO_FIELDS> buffers;
    for (auto& buffer : buffers) buffer.fill(0x55);
    char* fields[KX_USER_INFO_FIELDS];
    for (std::size_t i = 0; i < KX_USER_INFO_FIELDS; ++i) fields[i] = buffers[i].data();
    fields[4] = c.needs_details ? nullptr : fields[4];  // a null buffer is passed over
    EXPECT_EQ(cache.ReadUserInfo(c.name, fields), c.needs_details);
    for (std::size_t i = 0; i < kUserInfoFilledFields; ++i) {
      if (fields[i] == nullptr) {
        // The function got null for this field, so the buffer that was held back must still have
        // its fill.
        EXPECT_EQ(buffers[i][0], 0x55);
        continue;
      }
      EXPECT_EQ(std::string(buffers[i].data()), c.fields[i]) << i;
      EXPECT_EQ(buffers[i][kUserInfoFieldBytes], 0x55) << i;
    }
    // The fields after the seven filled ones are not even emptied; the caller's bytes stay as they
    // were.
    for (std::size_t i = kUserInfoFilledFields; i < KX_USER_INFO_FIELDS; ++i) {
      for (const char byte : buffers[i]) ASSERT_EQ(byte, 0x55) << i;
    }
  }
}

TEST(UserListCache, CallsJoinFetchedHistoryLists) {
  const test::ScopedTimeZone zone("UTC");
  UserListCache cache;
  const int64_t now = TicksOf(SystemTime{2004, 3, 0, 5, 15, 7, 9, 123});
  const int64_t hour = int64_t{3600} * kTicksPerSecond;
  EXPECT_FALSE(cache.AddCall("ann", KXL_MISSED, now));  // not fetched yet
  ASSERT_TRUE(cache.SetList(KXL_MISSED, Body().User("bob").get()));
  ASSERT_TRUE(cache.SetList(KXL_SEARCH, Body().User("bob").get()));
  // A search list takes no calls even when it has been filled, and a call without a user name is
  // refused for a fetched history list.
  EXPECT_FALSE(cache.AddCall("ann", KXL_SEARCH, now));
  EXPECT_FALSE(cache.AddCall("", KXL_MISSED, now));
  cache.SetClockOffset(hour);
  ASSERT_TRUE(cache.AddCall("ann", KXL_MISSED, now));
  // Stamped with the broker's time, shown with the local clock again.
  const std::vector<Row> rows = ReadList(cache, KXL_MISSED);
  ASSERT_EQ(rows.size(), 2u);
  // The call came at 15:07:09.123 local time with the local clock an hour ahead, so the stamp is
  // 14:07 and the read adds the hour again: 000F is 15. The day of the week was given as 0 and
  // comes out as 5, a Friday. The call stands after the fetched entry.
  EXPECT_EQ(rows[1], (Row{"ann", "ann", "ann", 0, "07D4000300050005000F00070009007B"}));
}

TEST(UserListCache, ClearEmptiesListsAndPresence) {
  UserListCache cache;
  ASSERT_TRUE(cache.SetList(KXL_BOOK, Body().User("ann").Int("UserPresStatus", 1).get()));
  ReadList(cache, KXL_BOOK);
  cache.SetClockOffset(12345);
  cache.Clear();
  EXPECT_FALSE(cache.HasData(KXL_BOOK));
  EXPECT_EQ(cache.clock_offset(), 0);
  // Clearing drops the list bodies and the clock offset but keeps the known users, with their
  // presence set to 0.
  ASSERT_NE(cache.FindUser("ann"), nullptr);
  EXPECT_EQ(cache.FindUser("ann")->presence, 0);
  // Presence is raised to 1 once more; otherwise the 0 left by Clear would satisfy the last check
  // whatever MarkAllOffline did.
  ASSERT_TRUE(cache.SetList(KXL_BOOK, Body().User("ann").Int("UserPresStatus", 1).get()));
  ReadList(cache, KXL_BOOK);
  cache.MarkAllOffline();
  EXPECT_EQ(cache.FindUser("ann")->presence, 0);
}

// What the program holds from an earlier call stays readable and unchanged while the list's
// body is replaced and other lists are read; only the next call for the kind renews it.
TEST(UserListCache, HandedOutTableOutlivesTheBody) {
  UserListCache cache;
  Body first;
  for (int i = 0; i < 40; ++i) first.User("first" + std::to_string(i)).Text("DisplayName", "D");
  ASSERT_TRUE(cache.SetList(KXL_BOOK, first.get()));
  const KXUserEntry* table = nullptr;
  ASSERT_EQ(cache.GetList(KXL_BOOK, &table), 40);
  const std::vector<Row> before = Rows(table);

  // These 99 names of over 200 characters need far more room than the 40 short ones, so a table
  // that shared its text storage with the new body would show changed rows.
  Body second;
  for (int i = 0; i < 99; ++i)
    second.User(std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i));
  ASSERT_TRUE(cache.SetList(KXL_BOOK, second.get()));
  ASSERT_TRUE(cache.SetList(KXL_SEARCH, second.get()));
  ReadList(cache, KXL_SEARCH);
  // Emptying the lists and learning thousands of other users disturbs the remaining state that the
  // old table could still point into.
  cache.Clear();
  for (int i = 0; i < 5000; ++i) cache.LearnUser("other" + std::to_string(i), "", "");
  EXPECT_EQ(Rows(table), before);

  ASSERT_TRUE(cache.SetList(KXL_BOOK, second.get()));
  const KXUserEntry* renewed = nullptr;
  // This call ends the promise for the earlier pointer, so from here on the test reads the renewed
  // table alone.
  ASSERT_EQ(cache.GetList(KXL_BOOK, &renewed), 99);
  EXPECT_EQ(renewed[0].user_name, std::string(200, 'a') + "0");
}

TEST(UserListCache, KnownUsersAreBounded) {
  UserListCache cache;
  // Fills the cache exactly to its limit, with u0 as the oldest record and u1 next.
  for (std::size_t i = 0; i < kMaxKnownUsers; ++i) cache.LearnUser("u" + std::to_string(i), "", "");
  EXPECT_EQ(cache.known_user_count(), kMaxKnownUsers);
  // Learning a known user again adds no record but makes it the most recent, so u1 is now first to
  // go.
  cache.LearnUser("u0", "seen again", "");  // now the most recent
  cache.LearnUser("new1", "", "");
  cache.LearnUser("new2", "", "");
  EXPECT_EQ(cache.known_user_count(), kMaxKnownUsers);
  EXPECT_NE(cache.FindUser("u0"), nullptr);
  // Each of the two new users pushed out the least recent record: new1 displaced u1 and new2
  // displaced u2, while u3 was next in line and stays.
  EXPECT_EQ(cache.FindUser("u1"), nullptr);
  EXPECT_EQ(cache.FindUser("u2"), nullptr);
  EXPECT_NE(cache.FindUser("u3"), nullptr);
  EXPECT_NE(cache.FindUser("new2"), nullptr);
}

}  // namespace
}  // namespace morvelta
