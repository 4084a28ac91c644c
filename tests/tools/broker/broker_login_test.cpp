// The broker's "LOGIN" status answer as its control connection sets it: nobody logged in by
// default, an armed automatic login with the user from the users file, a login that stays, the
// Result set for the others; the users file's checks; requests of a service bounced back.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"
#include "tools/broker/user_directory.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerWord;

// A second client endpoint beside kClientName, for showing that what is set for one client leaves
// the other alone.
constexpr char kOther[] = "(**):42";
// The two entries cover both ends: alice fills in every text field, bob leaves them out and so
// shows what the broker makes of absent ones. Designated initializers have to follow the
// declaration order of TestUser. The tests expect "ok users=2" from this list, so a third user
// changes those answers too.
const kx::testing::TestUser kUsers[] = {
    {.name = "alice",
     .display = "Alice Ångström",
     .call_id = "alice-1",
     .rights = 1009,
     .first_name = "Alice",
     .last_name = "Ångström",
     .email = "alice@example.test",
     .company = "O'Neil [%_] Ltd",
     .phone = "+1 555 0100",
     .book = {"bob"}},
    // A hash that no password of the tests gives.
    {.name = "bob", .rights = 1010, .password_md5 = "00000000000000000000000000000000"}};

// gtest builds a new fixture for each test and SetUp starts a broker for it, so a test loads its
// own users file first and then arms logins against it.
class BrokerLoginTest : public BrokerTest {
 protected:
  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    // Check takes the next envelope on the read link as the answer, and StatusAnswers later
    // expects a silent link. Keepalives would get in the way of both.
    options.keepalives = false;
    // A fatal failure inside StartBroker only returns from that helper; the macro ends SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
    // With an empty path WriteFile would build "/users.json" and write to the root of the file
    // system.
    ASSERT_FALSE(dir_.path().empty());
  }

  // The stream is a temporary that ends with its statement, so the text is flushed and the file
  // closed before the path goes to the broker. A second call with the same name replaces the file.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Builds the raw bytes of a request whose body holds only "Method". The service stands on both
  // the source and the destination side, and the tag "15" and the id are what StatusAnswers
  // expects back in the reply. EXPECT is used because the ASSERT macros return without a value,
  // which a function with a result does not allow.
  static std::vector<uint8_t> Request(const std::string& from, const std::string& service,
                                      const std::string& method, uint32_t id) {
    morvelta::MessageContainer container;
    std::vector<uint8_t> body;
    EXPECT_TRUE(container.AddString("Method", method.c_str()) && container.Serialize(body));
    morvelta::EnvelopeAddress address{from, service, "15", kBrokerName, service};
    morvelta::TransportEnvelope envelope;
    EXPECT_TRUE(envelope.Build(true, id, address, 20000, body));
    return envelope.TakeBuffer();
  }

  struct Answer {
    morvelta::TransportEnvelope envelope;
    morvelta::MessageContainer body;
  };

  // The status check of `client` and the broker's answer on its read link.
  std::unique_ptr<Answer> Check(Links& links, const std::string& client, uint32_t id) {
    // The id is not matched here: an unread envelope left over from an earlier step would be taken
    // for this answer, so each request has to be read before the next is sent.
    EXPECT_TRUE(links.write.Send(Request(client, "LOGIN", "CheckUserLoginStatus", id)));
    auto bytes = links.read.ReadEnvelope(kWaitMs);
    // Made before the timeout check, so that callers, which dereference the result without testing
    // it, never get a null pointer.
    auto answer = std::make_unique<Answer>();
    if (!bytes) {
      ADD_FAILURE() << "no answer";
      return answer;
    }
    // The body is read through the envelope, so Attach has to come first.
    EXPECT_TRUE(answer->envelope.Attach(*bytes));
    EXPECT_TRUE(answer->body.Deserialize(answer->envelope.GetBody()));
    return answer;
  }

  static int32_t ResultOf(const Answer& answer) {
    // The tests expect 0, 2 or 5, so -1 fails every comparison when the answer has no "Result".
    int32_t result = -1;
    answer.body.GetInt("Result", result);
    return result;
  }

  kx::testing::TempDir dir_{"kx-broker-login"};
};

TEST_F(BrokerLoginTest, StatusAnswers) {
  ASSERT_EQ(broker_->Command(
                "users " + BrokerWord(WriteFile("users.json", kx::testing::TestUsersJson(kUsers)))),
            (std::vector<std::string>{"ok users=2"}));
  // Both clients stay connected through the whole test; the steps below build on the login state
  // the earlier ones left.
  Links client = OpenBoth(kClientName);
  Links other = OpenBoth(kOther);

  // Nobody logged in: Result 2 under the request's id, tag and services, from the broker.
  auto answer = Check(client, kClientName, 31);
  EXPECT_EQ(answer->envelope.GetKind(), morvelta::kEnvelopeKindReply);
  EXPECT_EQ(answer->envelope.GetMessageId(), 31u);
  EXPECT_EQ(answer->envelope.GetTag(), "15");
  EXPECT_EQ(answer->envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(answer->envelope.GetSourceService(), "LOGIN");
  EXPECT_EQ(answer->envelope.GetDestinationEndpoint(), kClientName);
  EXPECT_EQ(answer->envelope.GetDestinationService(), "LOGIN");
  EXPECT_STREQ(answer->body.GetString("Method"), "UserLoggedin");
  EXPECT_EQ(ResultOf(*answer), 2);
  // Null means the field is absent, which differs from the empty DisplayName that bob gets further
  // down.
  EXPECT_EQ(answer->body.GetString("UserName"), nullptr);

  // An automatic login armed for this client: Result 0 with the user and the broker's clock.
  ASSERT_TRUE(broker_->Do("login-arm " + BrokerWord(kClientName) + " alice"));
  answer = Check(client, kClientName, 32);
  EXPECT_EQ(ResultOf(*answer), 0);
  EXPECT_STREQ(answer->body.GetString("UserName"), "alice");
  EXPECT_STREQ(answer->body.GetString("DisplayName"), "Alice Ångström");
  EXPECT_STREQ(answer->body.GetString("CallId"), "alice-1");
  int32_t rights = 0;
  bool auto_login = false;
  EXPECT_TRUE(answer->body.GetInt("Rights", rights));
  EXPECT_EQ(rights, 1009);
  EXPECT_TRUE(answer->body.GetBool("AutoLogin", auto_login));
  EXPECT_TRUE(auto_login);
  uint32_t length = 0;
  const uint8_t* time = answer->body.GetBinary("time", length);
  // These two have to be ASSERTs: the lines below index into the bytes and must not run on a null
  // or shorter field.
  ASSERT_NE(time, nullptr);
  ASSERT_EQ(length, 16u);
  // The fields are 16-bit words, low byte first. The year 2024 is 0x07E8 and arrives as E8 07: 232
  // | (7 << 8) = 232 + 1792 = 2024.
  const int year = time[0] | (time[1] << 8);
  const int month = time[2] | (time[3] << 8);
  EXPECT_GE(year, 2024);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);

  // The other client is not armed; the Result set for the others reaches it. The logged-in
  // client stays logged in, also once disarmed.
  ASSERT_TRUE(broker_->Do("login-result 5"));
  // Disarming comes after alice's login and after the 5 is set. If the login hung on the arming,
  // the next check of this client would give 5 and not 0.
  ASSERT_TRUE(broker_->Do("login-disarm " + BrokerWord(kClientName)));
  // The temporary pointer from Check lives to the end of the full expression, so ResultOf may use
  // the answer here.
  EXPECT_EQ(ResultOf(*Check(other, kOther, 33)), 5);
  answer = Check(client, kClientName, 34);
  EXPECT_EQ(ResultOf(*answer), 0);
  EXPECT_STREQ(answer->body.GetString("UserName"), "alice");

  // Armed for any endpoint.
  ASSERT_TRUE(broker_->Do("login-arm * bob"));
  // The wildcard also wins over the Result 5 still set: this client got 5 a moment ago and now
  // gets 0.
  answer = Check(other, kOther, 35);
  EXPECT_EQ(ResultOf(*answer), 0);
  EXPECT_STREQ(answer->body.GetString("UserName"), "bob");
  EXPECT_STREQ(answer->body.GetString("DisplayName"), "");

  // All three settings have to go for the next answer to be 2: a login or arming left behind would
  // give 0, a Result left behind 5.
  ASSERT_TRUE(broker_->Do("login-reset"));
  EXPECT_EQ(ResultOf(*Check(other, kOther, 36)), 2);
  // Methods the service does not know: no answer.
  ASSERT_TRUE(client.write.Send(Request(kClientName, "LOGIN", "LoginUsers", 37)));
  // Silence can only be shown by waiting, so a passing run spends this time in full.
  EXPECT_TRUE(client.read.Quiet(200));
}

TEST_F(BrokerLoginTest, RefusedCommandsAndUsersFiles) {
  // The name only labels the failing case in the trace. Among the texts, 4294967296 is 2^32, the
  // first value that no longer fits 32 bits, and "twice" repeats a name with different rights.
  struct Case {
    const char* name;
    std::string text;
  };
  // Written out by hand: each is a file the broker must refuse, which the users-file builder
  // never writes.
  const Case files[] = {
      {"not json", "{\"users\": ["},
      {"no users", "{\"people\": []}"},
      {"short md5", R"({"users": [{"name": "a", "rights": 1, "password_md5": "abc"}]})"},
      {"md5 not hex",
       R"({"users": [{"name": "a", "rights": 1, "password_md5": "zz4dcc3b5aa765d61d8327deb882cf99"}]})"},
      {"no rights",
       R"({"users": [{"name": "a", "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99"}]})"},
      {"rights too big",
       R"({"users": [{"name": "a", "rights": 4294967296, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99"}]})"},
      {"empty name",
       R"({"users": [{"name": "", "rights": 1, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99"}]})"},
      {"book not an array",
       R"({"users": [{"name": "a", "rights": 1, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99", "book": "b"}]})"},
      {"book entry not a name",
       R"({"users": [{"name": "a", "rights": 1, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99", "book": [""]}]})"},
      {"company not a text",
       R"({"users": [{"name": "a", "rights": 1, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99", "company": 5}]})"},
      {"twice",
       R"({"users": [{"name": "a", "rights": 1, "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99"},
                     {"name": "a", "rights": 2, "password_md5": "5f933566e6a228758725650790720349"}]})"},
  };
  // A good file goes in first, so that the arming of alice after the loop can show that the
  // refused ones left the loaded users in place.
  ASSERT_EQ(broker_->Command(
                "users " + BrokerWord(WriteFile("good.json", kx::testing::TestUsersJson(kUsers)))),
            (std::vector<std::string>{"ok users=2"}));
  for (const Case& c : files) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> answer =
        broker_->Command("users " + BrokerWord(WriteFile("bad.json", c.text)));
    // Checked before answer[0] is read.
    ASSERT_EQ(answer.size(), 1u);
    // A prefix test: rfind starting at 0 can only match at 0, and gives npos for any other text.
    EXPECT_EQ(answer[0].rfind("error ", 0), 0u) << answer[0];
  }
  // A refused file changed nothing: alice is still known.
  EXPECT_TRUE(broker_->Do("login-arm * alice"));
  EXPECT_FALSE(broker_->Do("users " + BrokerWord(dir_.path() + "/missing.json")));
  // Only a user of the loaded file can be armed.
  EXPECT_FALSE(broker_->Do("login-arm * mallory"));
  // 0 is the Result of a logged-in client and comes with a user, so it cannot be set for the
  // others.
  EXPECT_FALSE(broker_->Do("login-result 0"));
  EXPECT_FALSE(broker_->Do("login-result x"));
  EXPECT_FALSE(broker_->Do("bounce LOGIN maybe"));
}

// The directory fields and the address book come through as written; left out, they are empty.
TEST(BrokerUsersFile, DirectoryFieldsAndBook) {
  // Parses the text directly, with no broker or file between the builder and the directory.
  kxbroker::UserDirectory users;
  std::string error;
  ASSERT_TRUE(users.Parse(kx::testing::TestUsersJson(kUsers), error)) << error;
  const auto alice = users.Find("alice");
  // Reading through an empty optional is undefined, so the test stops here when the user is
  // missing.
  ASSERT_TRUE(alice.has_value());
  EXPECT_EQ(alice->first_name, "Alice");
  EXPECT_EQ(alice->last_name, "Ångström");
  EXPECT_EQ(alice->email, "alice@example.test");
  EXPECT_EQ(alice->company, "O'Neil [%_] Ltd");
  EXPECT_EQ(alice->phone, "+1 555 0100");
  EXPECT_EQ(alice->book, (std::vector<std::string>{"bob"}));
  const auto bob = users.Find("bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_TRUE(bob->first_name.empty());
  EXPECT_TRUE(bob->book.empty());
}

// What the tests' users-file builder has to escape reaches the broker as it was written.
TEST(BrokerUsersFile, BuiltTextsComeThroughAsWritten) {
  // The name, display and company carry a quote, a backslash, a tab, a newline and a control
  // character, none of which may stand bare in a JSON string. \x01 ends its literal because a hex
  // escape swallows every hex digit that follows.
  const kx::testing::TestUser users[] = {{.name = "quote\"back\\slash",
                                          .display = "tab\tnew\nline\x01",
                                          .rights = -5,
                                          .company = "Ångström \"&\" Co",
                                          .book = {"b", "c"}},
                                         {.name = "b"},
                                         {.name = "c"}};
  kxbroker::UserDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.Parse(kx::testing::TestUsersJson(users), error)) << error;
  // Looking the user up by the unescaped name checks the name's own round trip.
  const auto user = directory.Find(users[0].name);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->display, users[0].display);
  EXPECT_EQ(user->company, users[0].company);
  EXPECT_EQ(user->rights, -5);
  EXPECT_EQ(user->book, users[0].book);
  // No hash is set above, so this is the builder's default, held in upper case.
  EXPECT_EQ(user->password_md5, "5F9706BFAF87B74CDA08AE7B830DC6D0");
  EXPECT_TRUE(user->call_id.empty());
}

// PING is the counterpart: it shows that bouncing is set for one service and leaves another
// answering.
TEST_F(BrokerLoginTest, BouncedServicesReturnEveryRequest) {
  Links client = OpenBoth(kClientName);
  ASSERT_TRUE(broker_->Do("bounce LOGIN on"));
  for (const char* service : {"LOGIN", "PING"}) {
    SCOPED_TRACE(service);
    const std::vector<uint8_t> request =
        Request(kClientName, service,
                service == std::string("LOGIN") ? "CheckUserLoginStatus" : "Ping", 41);
    ASSERT_TRUE(client.write.Send(request));
    auto got = client.read.ReadEnvelope(kWaitMs);
    ASSERT_TRUE(got.has_value());
    morvelta::TransportEnvelope envelope;
    ASSERT_TRUE(envelope.Attach(*got));
    // The std::string makes this compare the text; two const char* would compare addresses.
    if (service == std::string("LOGIN")) {
      // Back as it was sent, with the returned bit.
      EXPECT_EQ(envelope.GetKind(), morvelta::kEnvelopeKindReturned);
      // A reply has the client as its destination; a returned request keeps the broker there, its
      // addresses not swapped.
      EXPECT_EQ(envelope.GetDestinationEndpoint(), kBrokerName);
      EXPECT_EQ(envelope.GetMessageId(), 41u);
    } else {
      EXPECT_EQ(envelope.GetKind(), morvelta::kEnvelopeKindReply);  // not bounced
    }
  }
  ASSERT_TRUE(broker_->Do("bounce LOGIN off"));
  // The same links get a normal answer again, so no reconnect is needed after "off".
  auto answer = Check(client, kClientName, 42);
  EXPECT_EQ(answer->envelope.GetKind(), morvelta::kEnvelopeKindReply);
  EXPECT_EQ(ResultOf(*answer), 2);
}

}  // namespace
}  // namespace kxbroker::test
