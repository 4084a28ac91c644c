// Presence in the session on a fake transport and a hand-driven clock: the requests and their
// guards, the "USER_PRESENCE" answers and pushes, the periodic refresh and details, and the
// tables the program reads while the lists change.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

// The tests drive one session by hand and judge it from outside. The fixture makes the session and
// switches it to a broker, LogIn delivers a login answer, and the DeliverPresence overloads turn
// entries into a body, then into wire bytes, then into an incoming message. Effects are read back
// in three places: requests in transport_, window posts in host_, and codes and user tables from
// session_. The two recorders are shared by all steps of a test, so they are cleared before a step
// whose requests or posts are counted.
constexpr char kOwnUser[] = "alice";

class SessionPresenceTest : public SessionTest {
 protected:
  // The base set-up has to come first, as MakeSession builds on the fixture's members. The session
  // is left switched to a broker but logged out, so a test that needs a user calls LogIn. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
  }

  void LogIn() {
    // "Result" 0 logs the user in; the last test sends 2 to log out again.
    DeliverLoginAnswer({{kKeyResult, 0},
                        {kKeyUserName, std::string(kOwnUser)},
                        {kKeyCallId, std::string("alice-1")},
                        {kKeyAutoLogin, false}});
    // The login asks for the address book; its search is answered in the tests that need it.
    session_->timers().Cancel(kTimerBookSearch);
    // Drops the login's own request and posts. Without this RefreshAndDetails, which expects
    // exactly one book search, would count the login's search too.
    transport_.Clear();
    host_.Clear();
  }

  // A presence message from the home broker: a reply with `id`, or a push (id 0).
  void DeliverPresence(const std::vector<BodyEntry>& entries, uint32_t id) {
    DeliverPresence(Body(entries), id);
  }
  void DeliverPresence(const MessageContainer& body, uint32_t id) {
    std::vector<uint8_t> wire;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // without the message.
    ASSERT_TRUE(body.Serialize(wire));
    DeliverPresence(wire, id);
  }
  void DeliverPresence(const std::vector<uint8_t>& wire, uint32_t id) {
    // A push travels as a request with an envelope id of its own, 5, while the program must see id
    // 0. So id 41 arrives as reply 41 and is posted with lparam 41, and id 0 arrives as request 5
    // and is posted with lparam 0.
    Deliver(kMsgPresence, id != 0 ? kEnvelopeKindReply : kEnvelopeKindRequest, wire,
            kServicePresence, "", id != 0 ? id : 5);
  }

  // A list answer: "Method", "AddressBook" when `kind` is not negative, then the users, each
  // online.
  static MessageContainer Users(const char* method, int32_t kind,
                                const std::vector<std::string>& names) {
    MessageContainer body;
    // EXPECT is used throughout because ASSERT needs a function that returns void.
    EXPECT_TRUE(body.AddString(kKeyMethod, method));
    if (kind >= 0) {
      EXPECT_TRUE(body.AddInt(kKeyAddressBook, kind));
    }
    // Users are a flat run of entries in which the same two keys repeat: {"bob", "carol"} gives
    // name bob, presence 1, name carol, presence 1. The name goes first for each user.
    for (const std::string& name : names) {
      EXPECT_TRUE(body.AddString(kListKeyUserName, name.c_str()));
      EXPECT_TRUE(body.AddInt(kListKeyPresence, 1));
    }
    return body;
  }

  // Keeps the order of posting, so back() is the newest event; other window messages are left out.
  std::vector<RecordingHost::Post> Events() const {
    std::vector<RecordingHost::Post> events;
    for (const auto& post : host_.Posts()) {
      if (post.msg == WM_KX_EVENT) events.push_back(post);
    }
    return events;
  }

  // The table of `kind` as user names.
  std::vector<std::string> Names(int kind) {
    // A null table and a table whose first entry has no name both give an empty result; the entry
    // with a null user_name ends the table. Reading has an effect as well: a book found empty is
    // searched for at the next refresh.
    const KXUserEntry* table = nullptr;
    session_->GetLoggedUsersList(&table, kind);
    std::vector<std::string> names;
    for (; table != nullptr && table->user_name != nullptr; ++table) {
      names.emplace_back(table->user_name);
    }
    return names;
  }
};

TEST_F(SessionPresenceTest, NothingIsSentWhileLoggedOut) {
  // Anything sent during set-up would otherwise fail the last check. Each call reports "not sent"
  // as id 0.
  transport_.Clear();
  EXPECT_EQ(session_->SearchAddressBook("", KXL_BOOK), 0u);
  EXPECT_EQ(session_->AddToAddressBook("bob", KXL_BOOK, ""), 0u);
  EXPECT_EQ(session_->RemoveFromAddressBook("bob", KXL_BOOK), 0u);
  EXPECT_EQ(session_->GetUserStatus("bob-1"), 0u);
  EXPECT_EQ(session_->Ban("bob"), 0u);
  EXPECT_TRUE(transport_.SentRequests().empty());
}

TEST_F(SessionPresenceTest, LoginAsksForTheAddressBook) {
  // LogIn is not used here because it clears the very request this test looks at.
  DeliverLoginAnswer({{kKeyResult, 0}, {kKeyUserName, std::string(kOwnUser)}});
  const auto sent = transport_.SentWithMethod(kMethodSearchAddressBook);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].service, kServicePresence);
  EXPECT_EQ(sent[0].tag, "");
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(sent[0].body));
  int32_t kind = 0;
  EXPECT_TRUE(body.GetInt(kKeyAddressBook, kind));
  EXPECT_EQ(kind, KXL_BOOK);
  // A search for the whole book leaves "Query" out rather than sending it empty.
  EXPECT_EQ(body.GetString(kKeyQuery), nullptr);
  // The own user is known.
  EXPECT_NE(session_->users().FindUser(kOwnUser), nullptr);
}

TEST_F(SessionPresenceTest, SearchGuardsAndTheCache) {
  LogIn();
  // One search at a time.
  const uint32_t first = session_->SearchAddressBook("", KXL_MISSED);
  // The guard covers searches as a whole, not one list: the next one names another list and still
  // gets 0. The answer to the first lifts the guard.
  EXPECT_NE(first, 0u);
  EXPECT_EQ(session_->SearchAddressBook("", KXL_RECEIVED), 0u);
  DeliverPresence(Users(kMethodSearchAddressBook, KXL_MISSED, {"bob"}), first);
  // The code sits in the low 16 bits of wparam; the status flags above them are masked off.
  EXPECT_EQ(Events().back().wparam & 0xFFFF, KXE_LIST_READY(KXL_MISSED));
  EXPECT_EQ(Events().back().lparam, static_cast<intptr_t>(first));

  // A fetched history list is served from the cache.
  transport_.Clear();
  host_.Clear();
  // Here 0 does not mean refusal. No request was made, so there is no id, and the list-ready event
  // follows with lparam 0.
  EXPECT_EQ(session_->SearchAddressBook("", KXL_MISSED), 0u);
  EXPECT_TRUE(transport_.SentRequests().empty());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].wparam & 0xFFFF, KXE_LIST_READY(KXL_MISSED));
  EXPECT_EQ(Events()[0].lparam, 0);
  // So is the participants' list, at once.
  host_.Clear();
  EXPECT_EQ(session_->SearchAddressBook("", KXL_PARTICIPANTS), 0u);
  EXPECT_TRUE(transport_.SentRequests().empty());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].wparam & 0xFFFF, KXE_LIST_READY(KXL_PARTICIPANTS));

  // The add and removal guards, and the add's keys in their order.
  const uint32_t add = session_->AddToAddressBook("bob", KXL_BOOK, "bob-1");
  // Adding and removing have separate guards: a second add is refused while the first is
  // unanswered, yet the removal below still goes out, and only its repeat is refused.
  EXPECT_NE(add, 0u);
  EXPECT_EQ(session_->AddToAddressBook("carol", KXL_BOOK, ""), 0u);
  const auto adds = transport_.SentWithMethod(kMethodAddToAddressBook);
  ASSERT_EQ(adds.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(adds[0].body));
  std::vector<std::string> keys;
  body.Rewind();
  while (body.Next()) keys.emplace_back(body.CurrentName());
  EXPECT_EQ(keys, (std::vector<std::string>{"Method", "AddressBook", "Name", "CallId"}));
  EXPECT_NE(session_->RemoveFromAddressBook("bob", KXL_BOOK), 0u);
  EXPECT_EQ(session_->RemoveFromAddressBook("bob", KXL_BOOK), 0u);
  EXPECT_EQ(session_->AddressBook(9, "x", KXL_BOOK), 1);
}

TEST_F(SessionPresenceTest, AnswerTable) {
  // The two sentinels differ in what is sent. kNoList sends no users, while kNone sends bob
  // without "AddressBook". They are negative because 0 is itself a case: it is sent as a real list
  // number and the list is dropped.
  constexpr int32_t kNone = -1;
  constexpr int32_t kNoList = -2;
  struct Case {
    const char* name;
    const char* method;
    int32_t result;  // kNone: no "Result"
    int32_t cause;   // kNone: no "Cause"
    int32_t list;    // kNoList: no users; kNone: users without "AddressBook"
    uint32_t id;     // 0: a push
    uint32_t code;
    bool posted;
  };
  // When "AddressBook" is missing the method picks the list, as in "user status" and "parts list
  // pushed". Rows with posted false still leave their code in last_code(), which is how a silent
  // outcome is told from an ignored message.
  const Case cases[] = {
      {"add done", kMethodAddToAddressBook, 1, kNone, kNoList, 41, KXE_BOOK_DONE, true},
      {"add 201", kMethodAddToAddressBook, 0, 201, kNoList, 42, KXE_BOOK_NOT_FOUND, true},
      {"add 204", kMethodAddToAddressBook, 0, 204, kNoList, 43, KXE_BOOK_NOT_VALID, true},
      {"add 205", kMethodAddToAddressBook, 0, 205, kNoList, 44, KXE_BOOK_DUPLICATE, true},
      {"add 1101", kMethodAddToAddressBook, 0, 1101, kNoList, 45, KXE_BOOK_DB_ERROR, true},
      {"add 7", kMethodAddToAddressBook, 0, 7, kNoList, 46, KXE_BOOK_FAILED, true},
      {"remove done", kMethodRemoveFromAddressBook, 1, kNone, kNoList, 47, KXE_BOOK_DONE, true},
      {"remove absent", kMethodRemoveFromAddressBook, 0, kNone, kNoList, 48, kResultBookRemoved,
       false},
      {"search list 6", kMethodSearchAddressBook, kNone, kNone, KXL_SEARCH, 49,
       KXE_LIST_READY(KXL_SEARCH), true},
      {"search list 0 dropped", kMethodSearchAddressBook, kNone, kNone, 0, 50,
       kResultPresenceHandled, false},
      {"search list 11 dropped", kMethodSearchAddressBook, kNone, kNone, 11, 51,
       kResultPresenceHandled, false},
      {"user status", kMethodGetUserStatus, kNone, kNone, kNone, 52, KXE_LIST_READY(KXL_USERSTATUS),
       true},
      {"parts list pushed", kMethodSendPartsList, kNone, kNone, kNone, 0,
       KXE_LIST_READY(KXL_PARTICIPANTS), true},
      {"ban", kMethodBan, kNone, kNone, kNoList, 53, kResultPresenceHandled, false},
      {"method in another case", "searchaddressbook", kNone, kNone, KXL_SEARCH, 54,
       KXE_UNKNOWN_METHOD, true},
  };
  LogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageContainer entries =
        c.list == kNoList ? Users(c.method, kNone, {}) : Users(c.method, c.list, {"bob"});
    if (c.result != kNone) {
      EXPECT_TRUE(entries.AddInt(kKeyResult, c.result));
    }
    if (c.cause != kNone) {
      EXPECT_TRUE(entries.AddInt(kKeyCause, c.cause));
    }
    host_.Clear();
    // All rows share one session and an answer ends its own guard, so the guards are armed afresh
    // to give each row the same start.
    session_->timers().Arm(kTimerBookAdd);
    session_->timers().Arm(kTimerBookRemove);
    session_->timers().Arm(kTimerBookSearch);
    DeliverPresence(entries, c.id);
    EXPECT_EQ(session_->last_code(), c.code);
    const auto events = Events();
    ASSERT_EQ(events.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(events[0].wparam & 0xFFFF, c.code);
      EXPECT_EQ(events[0].lparam, static_cast<intptr_t>(c.id));
    }
  }
  // Dropped lists keep nothing.
  EXPECT_FALSE(session_->users().HasData(0));
  EXPECT_EQ(Names(KXL_SEARCH), (std::vector<std::string>{"bob"}));
}

TEST_F(SessionPresenceTest, AnswersEndTheirGuards) {
  LogIn();
  struct Case {
    const char* method;
    int32_t timer;
  };
  for (const Case c : {Case{kMethodAddToAddressBook, kTimerBookAdd},
                       Case{kMethodRemoveFromAddressBook, kTimerBookRemove},
                       Case{kMethodSearchAddressBook, kTimerBookSearch}}) {
    SCOPED_TRACE(c.method);
    // The guard is just an armed timer, so no request is needed. The reply's method decides which
    // one ends, and an empty deadline means it is no longer armed.
    session_->timers().Arm(c.timer);
    DeliverPresence({{kKeyMethod, std::string(c.method)}, {kKeyResult, 1}}, 60);
    EXPECT_FALSE(session_->timers().DeadlineOf(c.timer).has_value());
  }
}

TEST_F(SessionPresenceTest, RefreshAndDetails) {
  LogIn();
  // The book is read while empty: it is asked for at the next refresh.
  EXPECT_TRUE(Names(KXL_BOOK).empty());
  session_->Tick();  // arms the periodic timers
  // The first Tick has to come before this step, since the interval runs from the arming. The
  // extra 100 ms puts the clock clearly past the deadline.
  clock_.Advance(std::chrono::milliseconds(kPresenceIntervalMs + 100));
  session_->Tick();
  EXPECT_EQ(transport_.SentWithMethod(kMethodGetAllUserStatus).size(), 1u);
  const auto searches = transport_.SentWithMethod(kMethodSearchAddressBook);
  ASSERT_EQ(searches.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(searches[0].body));
  int32_t kind = 0;
  ASSERT_TRUE(body.GetInt(kKeyAddressBook, kind));
  EXPECT_EQ(kind, KXL_BOOK);

  // The status list: list 9 with the reply's id, then list 1 with none.
  host_.Clear();
  // "AddressBook" is 0, which would get a search answer dropped; for this method the number does
  // not matter and both lists are filled.
  DeliverPresence(Users(kMethodGetAllUserStatus, 0, {"bob", "carol"}), 70);
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].wparam & 0xFFFF, KXE_LIST_READY(KXL_ALLSTATUS));
  EXPECT_EQ(events[0].lparam, 70);
  EXPECT_EQ(events[1].wparam & 0xFFFF, KXE_LIST_READY(KXL_BOOK));
  EXPECT_EQ(events[1].lparam, 0);

  // Users given only by name are asked about, one per 500 ms tick.
  EXPECT_EQ(Names(KXL_ALLSTATUS), (std::vector<std::string>{"bob", "carol"}));
  transport_.Clear();
  std::vector<std::string> asked;
  // Four ticks for two users: the two spare ones show that nobody is asked about twice. Clearing
  // the transport in each round keeps a request from being collected again.
  for (int tick = 0; tick < 4; ++tick) {
    clock_.Advance(std::chrono::milliseconds(kUserDetailsIntervalMs + 60));
    session_->Tick();
    for (const auto& sent : transport_.SentWithMethod(kMethodUserRegistrationInfo)) {
      MessageContainer request;
      ASSERT_TRUE(request.Deserialize(sent.body));
      asked.emplace_back(request.GetString(kKeyName));
    }
    transport_.Clear();
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"bob", "carol"}));

  // The answer brings the list back to the program.
  host_.Clear();
  DeliverPresence({{kKeyMethod, std::string(kMethodUserRegistrationInfo)},
                   {kListKeyUserName, std::string("bob")},
                   {kListKeyDisplayName, std::string("Bob B")},
                   {kListKeyCallId, std::string("bob-1")}},
                  71);
  // The details are merged into the list that holds bob, so that list is announced again. The
  // table is fetched anew to see them, and bob is still its first entry.
  EXPECT_EQ(session_->last_code(), KXE_LIST_READY(KXL_ALLSTATUS));
  const KXUserEntry* table = nullptr;
  session_->GetLoggedUsersList(&table, KXL_ALLSTATUS);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table[0].display_name, "Bob B");
}

TEST_F(SessionPresenceTest, ReadUserInfo) {
  LogIn();
  DeliverPresence({{kKeyMethod, std::string(kMethodSearchAddressBook)},
                   {kKeyAddressBook, KXL_USERINFO},
                   {kListKeyUserName, std::string("bob")},
                   {kListKeyCallId, std::string("bob-1")},
                   {kListKeyFirstName, std::string("Bob")}},
                  80);
  ASSERT_EQ(Names(KXL_USERINFO), (std::vector<std::string>{"bob"}));
  transport_.Clear();

  std::array<std::array<char, KX_USER_INFO_FIELD_BYTES>, KX_USER_INFO_FIELDS> buffers;
  std::array<char*, KX_USER_INFO_FIELDS> fields{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // The mark shows later which buffers were written.
    buffers[i].fill('#');
    fields[i] = buffers[i].data();
  }
  // Bob's details are all known: nothing is sent. A thread-less session runs no calls, so the
  // work is done as the session thread would.
  EXPECT_FALSE(session_->users().ReadUserInfo("bob", fields.data()));
  EXPECT_STREQ(fields[3], "Bob");
  // Fields from 7 on must stay untouched. The first byte is enough to tell, as even an empty
  // string would put a zero there.
  for (std::size_t i = 7; i < buffers.size(); ++i) EXPECT_EQ(buffers[i][0], '#');

  // Someone else is asked for, as list 8.
  const uint32_t id = session_->SearchAddressBook("carol", KXL_USERINFO);
  EXPECT_NE(id, 0u);
  const auto sent = transport_.SentWithMethod(kMethodSearchAddressBook);
  ASSERT_EQ(sent.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(sent[0].body));
  EXPECT_STREQ(body.GetString(kKeyQuery), "carol");
}

TEST_F(SessionPresenceTest, AHandedOutTableOutlivesTheListsReplacement) {
  LogIn();
  // The table is taken between two answers for the same list. Its entries and their strings must
  // stay readable after the second answer, while a new read gives only dave.
  DeliverPresence(Users(kMethodSearchAddressBook, KXL_SEARCH, {"bob", "carol"}), 90);
  const KXUserEntry* table = nullptr;
  session_->GetLoggedUsersList(&table, KXL_SEARCH);
  ASSERT_NE(table, nullptr);
  DeliverPresence(Users(kMethodSearchAddressBook, KXL_SEARCH, {"dave"}), 91);
  EXPECT_STREQ(table[0].user_name, "bob");
  EXPECT_STREQ(table[1].user_name, "carol");
  EXPECT_EQ(table[2].user_name, nullptr);
  EXPECT_EQ(Names(KXL_SEARCH), (std::vector<std::string>{"dave"}));

  // Logged out, the lists are emptied before the program hears of it.
  bool held_at_post = true;
  // The reaction runs during the post, so it sees the lists as the program would on hearing the
  // event. The flag starts as true, so the check also fails if no event is posted.
  host_.SetReaction([&](const RecordingHost::Post& post) {
    if (post.msg == WM_KX_EVENT) held_at_post = session_->users().HasData(KXL_SEARCH);
  });
  DeliverLoginAnswer({{kKeyResult, 2}});
  // The reaction refers to a local variable and host_ outlives this test body, so it is removed
  // before the variable goes.
  host_.SetReaction(nullptr);
  EXPECT_FALSE(held_at_post);
  EXPECT_TRUE(Names(KXL_SEARCH).empty());
}

}  // namespace
}  // namespace morvelta::testing
