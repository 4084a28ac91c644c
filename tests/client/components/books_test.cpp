// The address-book component on TKXCore over FakeEngine: the lists it keeps, the changes the
// user asked for until their answers, and its text helpers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <string>
#include <tuple>
#include <vector>

#include "client/components/books/tkx_books.h"
#include "tests/client/components/components_fixture.h"
#include "tests/client/core/core_fixture.h"

namespace brisvane::testing {
namespace {

using Notice = std::tuple<std::string, TActionEnum, TBookMessages>;

// Runs TKXBooks on a started core and records what its three callbacks report, in order of
// arrival, so that a test can compare whole sequences and also see that nothing was reported.
class BooksTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCore());
    // Lists are copied only for a logged-in user.
    TKXCoreTestAccess::SetState(*core_, csLoggedIn);
    books_.SetKXCore(core_.get());
    books_.OnBookNotify = [this](const QString& name, TActionEnum action, TBookMessages message) {
      notices_.emplace_back(name.toStdString(), action, message);
    };
    books_.OnUserList = [this](TKXBooks&, uint32_t kind) { lists_.push_back(kind); };
    books_.OnStatusNotify = [this](TKXBooks&, const std::string& id, int32_t status) {
      statuses_.emplace_back(id, status);
    };
  }

  // The service sends list `kind` with these users: the engine posts that it is ready, the
  // core copies it and hands it on.
  void Arrives(int kind, std::vector<FakeEngine::ListUser> users) {
    // The list must be in place before the event is posted, because the core fetches it while
    // handling that event.
    engine_.user_lists[kind] = std::move(users);
    constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
    // The remembered state equals the idle bits of the posted word, which leaves the list event as
    // the only news in it.
    TKXCoreTestAccess::SetRemembered(*core_, kIdle);
    ASSERT_TRUE(engine_.Post(WM_KX_EVENT, kIdle | KXE_LIST_READY(kind), 0));
    // Bounded to 100 rounds, so a message that is never handled fails the check below and does not
    // hang the test.
    for (int i = 0; i < 100 && TKXCoreTestAccess::PendingMessages(*core_) != 0; ++i) {
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(TKXCoreTestAccess::PendingMessages(*core_), 0u);
  }
  // Returns the ids of one list in its order: 0 is the address book, 1 its online users, 2 the
  // search result and 3 the call history. CopyList hands out pointers to records, so the ids are
  // copied out and stay usable after a later list replaces those records.
  std::vector<std::string> Ids(int kind) const {
    std::vector<const TBookUser*> records;
    books_.CopyList(&records, kind);
    std::vector<std::string> ids;
    for (const TBookUser* record : records) ids.push_back(record->id);
    return ids;
  }

  TKXBooks books_;
  std::vector<Notice> notices_;
  std::vector<uint32_t> lists_;
  std::vector<std::pair<std::string, int32_t>> statuses_;
};

TEST_F(BooksTest, AnAddIsAnsweredByNameAndTheOtherAnswersAsTheyCome) {
  // Each change makes two engine calls, the change itself and a fresh request for the list, so
  // three changes use up six results. The pending records carry the ids of the changes: 41, 43 and
  // 45.
  engine_.SetResults("KXAddressBook", {41, 42, 43, 44, 45, 46});
  books_.AddByAddress("dave@example.org");  // 41, then the list: 42
  ASSERT_EQ(books_.Pending().size(), 1u);
  EXPECT_EQ(books_.Pending()[0].Action, aeAdd);
  EXPECT_EQ(books_.Pending()[0].request_id, 41);
  EXPECT_EQ(engine_.CallsOf("KXAddressBook"),
            (std::vector<std::string>{"KXAddressBook(h, 4, \"dave@example.org\", 1)",
                                      "KXAddressBook(h, 0, null, 1)"}));
  books_.AddUser("Erin", "erin", 6);  // 43, 44
  TBookPending remove;
  remove.Name = "Frank";
  remove.key = "frank";
  books_.DeleteUser(remove);  // 45, 46
  ASSERT_EQ(books_.Pending().size(), 3u);
  EXPECT_EQ(books_.Pending()[2].Action, aeDelete);

  struct Case {
    int32_t kind;
    int32_t request_id;
    Notice notice;
  };
  // Only a success reports the action along with the name. "Already exists" keeps the name but
  // reports aeNone, and a database error reports neither, although request 45 has a record. Id 77
  // has no record, yet its answer is still passed on without a name.
  const Case cases[] = {
      {bmDone, 41, {"dave@example.org", aeAdd, bmDone}},
      {bmAlreadyExists, 43, {"Erin", aeNone, bmAlreadyExists}},
      {bmDatabaseError, 45, {"", aeNone, bmDatabaseError}},
      {bmDone, 77, {"", aeNone, bmDone}},  // no such request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_id);
    notices_.clear();
    books_.BookEvent(c.kind, c.request_id);
    EXPECT_EQ(notices_, std::vector<Notice>{c.notice});
  }
  // Failed answers remove their record just as successful ones do.
  EXPECT_TRUE(books_.Pending().empty());
  // Through the core: its answer event reaches the component.
  books_.AddUser("Gil", "gil", 1);
  ASSERT_EQ(books_.Pending().size(), 1u);
  notices_.clear();
  // The id is read from the record because the six prepared results are used up by now.
  core_->OnBookResult(*core_, bmDone, books_.Pending()[0].request_id);
  EXPECT_EQ(notices_, (std::vector<Notice>{{"Gil", aeAdd, bmDone}}));
}

TEST_F(BooksTest, ARequestTheEngineDidNotSendLeavesNoPendingRecord) {
  // A result of 0 means that the engine sent nothing.
  engine_.SetResult("KXAddressBook", 0);
  books_.AddByAddress("dave@example.org");
  books_.AddUser("Erin", "erin", 1);
  EXPECT_TRUE(books_.Pending().empty());
  // An answer with id 0 then matches nothing.
  books_.BookEvent(bmDone, 0);
  // Had a record been kept under id 0, this answer would have matched it and carried Dave's or
  // Erin's name.
  EXPECT_EQ(notices_, (std::vector<Notice>{{"", aeNone, bmDone}}));
  // "Not sent" is told.
  EXPECT_FALSE(books_.RequestList(KXL_MISSED));
  EXPECT_FALSE(books_.Search("name LIKE 'a%'"));
  engine_.SetResult("KXAddressBook", 9);
  EXPECT_TRUE(books_.RequestList(KXL_MISSED));
  EXPECT_TRUE(books_.Search("name LIKE 'a%'"));
  EXPECT_EQ(engine_.CallsOf("KXAddressBook").back(), "KXAddressBook(h, 3, \"name LIKE 'a%'\", 6)");
}

TEST_F(BooksTest, ListsReplaceTheirCopiesAndTheOnlineOnesAreThoseWithAPresence) {
  // The statuses sit on both sides of each limit: 1 and 5 count as online, 0 and 6 do not, so list
  // 1 holds just b and c.
  Arrives(KXL_BOOK, {{.user_name = "a", .display_name = "A", .call_id = "a-c", .status = 0},
                     {.user_name = "b", .display_name = "B", .call_id = "b-c", .status = 1},
                     {.user_name = "c", .display_name = "C", .call_id = "c-c", .status = 5},
                     {.user_name = "d", .display_name = "D", .call_id = "d-c", .status = 6}});
  EXPECT_EQ(lists_, std::vector<uint32_t>{KXL_BOOK});
  EXPECT_EQ(Ids(0), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Ids(1), (std::vector<std::string>{"b", "c"}));
  // The time field holds 32 characters. The stamp fills it exactly, and the "overflow" behind it
  // has to be cut off, as the field table below checks for user p.
  const std::string stamp(32, '7');
  Arrives(KXL_MISSED, {{.user_name = "m", .status = 2, .time = stamp + "overflow"}});
  Arrives(KXL_RECEIVED, {{.user_name = "r1"}, {.user_name = "r2"}});
  // One history shared by the three kinds: the received calls replaced the missed ones.
  EXPECT_EQ(Ids(3), (std::vector<std::string>{"r1", "r2"}));
  Arrives(KXL_SEARCH, {{.user_name = "s"}});
  EXPECT_EQ(Ids(2), std::vector<std::string>{"s"});
  EXPECT_EQ(lists_, (std::vector<uint32_t>{KXL_BOOK, KXL_MISSED, KXL_RECEIVED, KXL_SEARCH}));
  // Numbers outside 0 to 3 name no list and give an empty result.
  EXPECT_TRUE(Ids(4).empty());
  EXPECT_TRUE(Ids(-1).empty());

  // Kind 10 tells a user's status, and nothing for an unknown call id (an empty list).
  Arrives(KXL_USERSTATUS, {});
  EXPECT_TRUE(statuses_.empty());
  Arrives(KXL_USERSTATUS, {{.user_name = "b", .call_id = "b-c", .status = 3}});
  EXPECT_EQ(statuses_, (std::vector<std::pair<std::string, int32_t>>{{"b-c", 3}}));
  // Other kinds are no list of this component.
  lists_.clear();
  Arrives(KXL_PARTICIPANTS, {{.user_name = "p"}});
  EXPECT_TRUE(lists_.empty());

  // Placed calls replace the history once more, so list 3 now holds p and no longer r1 and r2.
  Arrives(KXL_PLACED, {{.user_name = "p",
                        .display_name = "P",
                        .call_id = "p-c",
                        .status = 4,
                        .time = stamp + "overflow"}});
  struct Field {
    std::string id;
    int field;
    int list;
    QString value;
  };
  // Fields 0 to 4 are the call id, user name, display name, status as decimal text and time. An
  // unknown field, list or user gives an empty string, and so does a user missing from the list
  // asked for, such as b in the search result.
  const Field fields[] = {
      {"b", 0, 0, "b-c"}, {"b", 1, 1, "b"}, {"b", 2, 0, "B"},
      {"b", 3, 0, "1"},   {"b", 4, 0, ""},  {"p", 4, 3, QString::fromStdString(stamp)},
      {"p", 3, 3, "4"},   {"s", 1, 2, "s"}, {"b", 1, 2, ""},
      {"b", 1, 4, ""},    {"b", 9, 0, ""},  {"zz", 1, 0, ""},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.id + " " + std::to_string(f.field) + " " + std::to_string(f.list));
    EXPECT_EQ(books_.GetUserField(f.id, f.field, f.list), f.value);
  }
  books_.ClearLists();
  EXPECT_TRUE(Ids(0).empty());
  EXPECT_TRUE(Ids(3).empty());
}

TEST_F(BooksTest, LongFieldsAreCutOnCharacterBoundaries) {
  std::string id;
  for (int i = 0; i < 200; ++i) id += "\xC3\xA9";  // é, two bytes
  QString name;
  for (int i = 0; i < 200; ++i) name += QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  // Both texts are too long: the call id has 400 bytes, the user name 401 with its leading x, and
  // the display name 400 UTF-16 units. The x shifts the two-byte characters by one, so 1 + 127 * 2
  // = 255 bytes fit exactly, while the call id has to stop at 127 * 2 = 254.
  Arrives(KXL_BOOK, {{.user_name = "x" + id, .display_name = name.toStdString(), .call_id = id}});
  ASSERT_EQ(books_.AddressBook().size(), 1u);
  const TBookUser& user = *books_.AddressBook()[0];
  // 255 bytes would split a character: 254 are kept.
  EXPECT_EQ(user.id.size(), 255u);
  EXPECT_EQ(user.third.size(), 254u);
  // A split character would decode to a replacement character and not convert back to the same
  // bytes.
  EXPECT_TRUE(QString::fromUtf8(user.third.data(), static_cast<qsizetype>(user.third.size()))
                  .toStdString() == user.third);
  // The limit of 255 units would end on half of a surrogate pair, so 127 whole pairs are kept.
  EXPECT_EQ(user.display_name.size(), 254);
  EXPECT_FALSE(user.display_name.back().isHighSurrogate());
}

TEST(BooksText, EscapeCharBracketsEveryOccurrence) {
  struct Case {
    const char* text;
    char ch;
    const char* escaped;
  };
  // Only the given character is wrapped, and brackets already in the text stay as they are: "[%]"
  // becomes "[[%]]". Text without the character, or empty text, comes back unchanged.
  const Case cases[] = {
      {"50%_off", '%', "50[%]_off"}, {"%a%", '%', "[%]a[%]"}, {"%", '%', "[%]"},
      {"a_b_", '_', "a[_]b[_]"},     {"plain", '%', "plain"}, {"", '%', ""},
      {"[%]", '%', "[[%]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TKXBooks::EscapeChar(c.text, QChar(c.ch)), QString(c.escaped));
  }
}

}  // namespace
}  // namespace brisvane::testing
