// The broker's registration, login and presence services with scripted clients: endpoint names
// and keys it issues, the login checks (password, key of the hello, the Result forced by the
// control connection), one endpoint per user, the automatic login, the address book, the
// directory search and the pushes of the control connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/hex_text.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"
#include "tools/broker/password_check.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerWord;
using Fill = std::function<void(morvelta::MessageContainer&)>;

// "password" and "s3cret" as MD5 hex.
constexpr char kPasswordMd5[] = "5F9706BFAF87B74CDA08AE7B830DC6D0";
// The tests depend on these details. Two surnames share "O'Bri", so a prefix search finds both and
// one letter more finds one; the quote in them has to be doubled inside a condition. Carol's
// surname holds both LIKE wildcards as plain characters. Alice's book starts with bob alone, and
// carol is there to be added.
const kx::testing::TestUser kUsers[] = {{.name = "alice",
                                         .display = "Alice",
                                         .call_id = "1001",
                                         .rights = 7,
                                         .first_name = "Alice",
                                         .last_name = "O'Brien",
                                         .email = "alice@example.test",
                                         .company = "A & Co",
                                         .phone = "+1 555",
                                         .book = {"bob"}},
                                        {.name = "bob",
                                         .display = "Bob",
                                         .call_id = "1002",
                                         .rights = 7,
                                         .last_name = "O'Briant",
                                         .email = "bob@example.test"},
                                        {.name = "carol",
                                         .call_id = "1003",
                                         .rights = 7,
                                         .last_name = "100%_sure",
                                         .email = "carol@example.test"}};

// One envelope from a client's read link together with its parsed body. Next() fills both parts;
// when nothing arrives it records a failure and hands the object back unfilled.
struct Answer {
  morvelta::TransportEnvelope envelope;
  morvelta::MessageContainer body;

  // Relies on GetInt leaving `value` alone when the key is missing, so `absent` comes back. Tests
  // use the default -999 to state that a reply carries no such key, as with "Cause" after a
  // successful change of the address book.
  int32_t Int(const char* key, int32_t absent = -999) const {
    int32_t value = absent;
    body.GetInt(key, value);
    return value;
  }
  std::string Text(const char* key) const {
    const char* text = body.GetString(key);
    return text != nullptr ? text : "<none>";
  }
  // The "UserName" values in order.
  std::vector<std::string> Users() const {
    std::vector<std::string> out;
    // The walk moves the container's position, which a const method may not do to `body`, so it
    // runs over a copy. A key may occur several times, one per user, which is why a single lookup
    // by key would not do.
    morvelta::MessageContainer copy;
    body.CopyTo(copy);
    copy.Rewind();
    while (copy.Next()) {
      if (std::string(copy.CurrentName()) == "UserName" && copy.CurrentString() != nullptr) {
        out.push_back(copy.CurrentString());
      }
    }
    return out;
  }
};

// The body of the session's vector `name` (tests/vectors/session/<name>.hex).
std::vector<uint8_t> SessionVector(const std::string& name) {
  // Without the variable the path starts at the root directory, the file does not open and the hex
  // text stays empty. The extraction below stops at the first white space, so a vector file has to
  // hold its digits in one unbroken run.
  const char* source = std::getenv("KX_SOURCE_DIR");
  std::ifstream in(std::string(source != nullptr ? source : "") + "/tests/vectors/session/" + name +
                   ".hex");
  std::string hex;
  in >> hex;
  return kx::testing::FromHex(hex);
}

// The body as raw bytes, for comparison with a vector. That also checks the order and the encoding
// of the fields, which the lookups by key cannot see.
std::vector<uint8_t> BodyOf(const Answer& answer) {
  const auto body = answer.envelope.GetBody();
  return {body.begin(), body.end()};
}

// Tests go through the same steps: Register() gets a name and a key, Open() connects under that
// name with the key in the hello, Login() ties a user to the endpoint, and Ask() and Next() carry
// the traffic after that. LoggedIn() does the first three in one call.
class BrokerAccountTest : public BrokerTest {
 protected:
  // A client with both links, whose hellos carry `credential`.
  struct Client {
    // The endpoint's name, not the user's: Ask() puts it into each request as the source address.
    std::string name;
    Links links;
  };

  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    // Next() takes whatever envelope comes first, so keepalives between the replies would be
    // mistaken for answers.
    options.keepalives = false;
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
    // The loader returns a text that is empty on success, so a failure shows its reason in the
    // test's output.
    ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_.path(), kUsers), "");
  }

  // Opens the two links as two connections, the writing one first, each with its own hello and the
  // same credential. Failures are recorded without leaving the function, so the caller gets a
  // client object even then.
  std::unique_ptr<Client> Open(const std::string& name, const std::string& credential) {
    auto client = std::make_unique<Client>();
    client->name = name;
    for (uint8_t direction : {morvelta::kLinkSenderWrites, morvelta::kLinkSenderReads}) {
      LoopbackClient& link =
          direction == morvelta::kLinkSenderWrites ? client->links.write : client->links.read;
      EXPECT_TRUE(link.Connect(broker_->port()));
      EXPECT_TRUE(link.Send(Hello(direction, name, kBrokerName, credential)));
      // The handshake reply has to be taken off the link here. Left unread on the read link, its
      // bytes would stand in front of the first envelope that Next() tries to read.
      EXPECT_TRUE(link.Read(kReplyBytes, kWaitMs).has_value());
    }
    // Waits until the broker itself lists both links under the name; otherwise a request or
    // control command sent at once could overtake their setup.
    EXPECT_TRUE(broker_->WaitLinks(name, kWaitMs));
    return client;
  }

  // Builds the bytes of one request without sending them. "Method" goes in before `fill` adds its
  // fields, and an empty `fill` leaves a body with the method alone.
  static std::vector<uint8_t> Request(const std::string& from, const std::string& service,
                                      const std::string& method, uint32_t id, const Fill& fill) {
    morvelta::MessageContainer container;
    EXPECT_TRUE(container.AddString("Method", method.c_str()));
    if (fill) fill(container);
    std::vector<uint8_t> body;
    EXPECT_TRUE(container.Serialize(body));
    // The service stands on both sides of the address: the client's part of that name writes to
    // the broker's part.
    morvelta::EnvelopeAddress address{from, service, "", kBrokerName, service};
    morvelta::TransportEnvelope envelope;
    EXPECT_TRUE(envelope.Build(true, id, address, 20000, body));
    return envelope.TakeBuffer();
  }

  // Takes the next envelope off the read link, be it a reply or a push. A push that is due has to
  // be fetched with this before the next Ask(), which would otherwise take it for its reply. The
  // result is never null, so callers may use it directly even after a timeout.
  static std::unique_ptr<Answer> Next(Client& client) {
    auto answer = std::make_unique<Answer>();
    auto bytes = client.links.read.ReadEnvelope(kWaitMs);
    if (!bytes) {
      ADD_FAILURE() << "nothing for " << client.name;
      return answer;
    }
    EXPECT_TRUE(answer->envelope.Attach(*bytes));
    EXPECT_TRUE(answer->body.Deserialize(answer->envelope.GetBody()));
    return answer;
  }

  // The request and its reply, which must carry the request's id and method.
  std::unique_ptr<Answer> Ask(Client& client, const std::string& service, const std::string& method,
                              const Fill& fill = nullptr) {
    // Each Ask() uses up one id, so a reply that belongs to an earlier request fails the
    // comparison below instead of passing for the current one.
    const uint32_t id = next_id_++;
    EXPECT_TRUE(client.links.write.Send(Request(client.name, service, method, id, fill)));
    auto answer = Next(client);
    EXPECT_EQ(answer->envelope.GetKind(), morvelta::kEnvelopeKindReply) << method;
    EXPECT_EQ(answer->envelope.GetMessageId(), id) << method;
    return answer;
  }

  // Registers as `user` from a temporary name: the issued name and key.
  std::pair<std::string, std::string> Register(const std::string& user) {
    // The name borrows the id that the following Ask() will use and count up, so repeated
    // registrations get different temporary names. The first in a test is "(**):100" and its
    // request has id 100 as well. The hello carries the identity alone, since no key has been
    // issued yet.
    auto temporary = Open("(**):" + std::to_string(next_id_), kIdentity);
    auto answer = Ask(*temporary, "ENDPOINT_REG", "RegisterEndpoint", [&](auto& c) {
      c.AddString("Registrar", user.c_str());
      c.AddString("SystemConfiguration", "Debian GNU/Linux 12");
    });
    EXPECT_STREQ(answer->body.GetString("Method"), "EndpointRegistered");
    EXPECT_EQ(answer->Int("Result"), 0);
    return {answer->Text("Name"), answer->Text("Password")};
  }

  // `password` is sent as it is, so the caller decides whether that is a digest or clear text. It
  // travels as a binary field with its length, and "AutoLogin" is left out altogether unless it is
  // wanted.
  std::unique_ptr<Answer> Login(Client& client, const std::string& user,
                                const std::string& password, bool auto_login = false) {
    return Ask(client, "LOGIN", "LoginUser", [&](auto& c) {
      c.AddString("Name", user.c_str());
      c.AddBinary("Password", password.data(), password.size());
      if (auto_login) c.AddBool("AutoLogin", true);
    });
  }

  // A registered client of `user`, logged in.
  std::unique_ptr<Client> LoggedIn(const std::string& user) {
    // The temporary client ends with Register(). The login needs a second client under the issued
    // name, whose hello holds the identity followed directly by the issued key.
    const auto [name, key] = Register(user);
    auto client = Open(name, std::string(kIdentity) + key);
    EXPECT_EQ(Login(*client, user, kPasswordMd5)->Int("Result"), 0);
    return client;
  }

  // Holds the users file's folder and the property files that a test writes, and removes them with
  // the fixture.
  kx::testing::TempDir dir_{"kx-broker-account"};
  // Source of both the request ids and the temporary names. Starting at 100 keeps those names
  // clear of "(**):5" and "(**):77", which tests write out by hand.
  uint32_t next_id_ = 100;
};

TEST_F(BrokerAccountTest, RegistrationIssuesFreshNamesAndKeys) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const auto [name, key] = Register("alice");
    EXPECT_EQ(name.rfind("ABCD:", 0), 0u) << name;
    // The broker's own name is ruled out separately, since an issued name only has to share the
    // "ABCD:" prefix.
    EXPECT_NE(name, kBrokerName);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    names.insert(name);
  }
  // The set drops duplicates, so three entries mean that three registrations of the same user gave
  // three different names.
  EXPECT_EQ(names.size(), 3u);
  auto temporary = Open("(**):77", kIdentity);
  // An unknown registrar and an empty one get the same refusal. Both requests go over one
  // temporary endpoint, so a refusal must leave it able to ask again.
  for (const char* registrar : {"mallory", ""}) {
    SCOPED_TRACE(registrar);
    auto refused = Ask(*temporary, "ENDPOINT_REG", "RegisterEndpoint",
                       [&](auto& c) { c.AddString("Registrar", registrar); });
    EXPECT_EQ(refused->Int("Result"), 1);
    EXPECT_EQ(refused->Text("Name"), "<none>");
  }
}

TEST_F(BrokerAccountTest, LoginChecksPasswordThenKey) {
  const auto [name, key] = Register("alice");
  struct Case {
    const char* what;
    std::string credential;
    std::string user;
    std::string password;
    int32_t result;
  };
  const std::string lower = "5f4dcc3b5aa765d61d8327deb882cf99";
  // Result 3 stands for a wrong user or password, 4 for a right password whose hello lacks the
  // endpoint's key, and 0 for success. The key has to end the credential: with an "x" behind it
  // the whole key is present and the login still gets 4. The digest is accepted in either case of
  // its letters.
  const Case cases[] = {
      {"wrong password", std::string(kIdentity) + key, "alice", "00000000000000000000000000000000",
       3},
      {"password in clear", std::string(kIdentity) + key, "alice", "password", 3},
      {"unknown user", std::string(kIdentity) + key, "mallory", kPasswordMd5, 3},
      {"no key in the hello", kIdentity, "alice", kPasswordMd5, 4},
      {"another key", std::string(kIdentity) + "0123456789ABCDEF0123456789ABCDEF", "alice",
       kPasswordMd5, 4},
      {"key not at the end", std::string(kIdentity) + key + "x", "alice", kPasswordMd5, 4},
      {"lower-case digest", std::string(kIdentity) + key, "alice", lower, 0},
      {"right", std::string(kIdentity) + key, "alice", kPasswordMd5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Open(name, c.credential);
    auto answer = Login(*client, c.user, c.password);
    EXPECT_STREQ(answer->body.GetString("Method"), "UserLoggedin");
    EXPECT_EQ(answer->Int("Result"), c.result);
    EXPECT_EQ(answer->Text("UserName"), c.result == 0 ? "alice" : "<none>");
    // The cases share one issued name. Each has to be gone from the broker before the next opens,
    // so that the next login is judged by its own hello, and the reset keeps one case's login out
    // of the following one.
    ASSERT_TRUE(broker_->CloseLinks(name));
    ASSERT_TRUE(broker_->WaitGone(name, kWaitMs));
    ASSERT_TRUE(broker_->Do("login-reset"));
  }
  // A name the broker never issued has no key to hold.
  auto stranger = Open("ABCD:999", std::string(kIdentity) + key);
  // The password is right and the key is a real one, but it was issued for another name, so the
  // answer is 4 and not 0.
  EXPECT_EQ(Login(*stranger, "alice", kPasswordMd5)->Int("Result"), 4);
}

TEST_F(BrokerAccountTest, ClearPasswordsWhenThePropertiesSaySo) {
  const auto [name, key] = Register("alice");
  auto client = Open(name, std::string(kIdentity) + key);
  const std::string props = dir_.path() + "/props.json";
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before the broker is told to load it. Opening it again further down replaces the old content.
  std::ofstream(props) << R"({"authentication_method": "1"})";
  ASSERT_TRUE(broker_->Do("net-props " + BrokerWord(props)));
  // The client keeps its links through both changes of the property, so a new setting has to hold
  // for the next login without a new hello.
  EXPECT_EQ(Login(*client, "alice", kPasswordMd5)->Int("Result"), 3);
  EXPECT_EQ(Login(*client, "alice", "password")->Int("Result"), 0);
  std::ofstream(props) << R"({"authentication_method": "0"})";
  ASSERT_TRUE(broker_->Do("net-props " + BrokerWord(props)));
  EXPECT_EQ(Login(*client, "alice", "password")->Int("Result"), 3);
  EXPECT_EQ(Login(*client, "alice", kPasswordMd5)->Int("Result"), 0);
}

TEST_F(BrokerAccountTest, OneEndpointPerUserAndTheForcedResult) {
  auto first = LoggedIn("alice");
  // The second login takes the user away from the first endpoint. That leaves a push on the first
  // client's read link, which must be read before the first client asks anything.
  auto second = LoggedIn("alice");
  // The first endpoint is told before the second has its answer.
  auto pushed = Next(*first);
  EXPECT_EQ(pushed->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
  EXPECT_EQ(pushed->envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(pushed->envelope.GetDestinationService(), "LOGIN");
  EXPECT_STREQ(pushed->body.GetString("Method"), "UserLoggedout");
  EXPECT_EQ(pushed->Int("Result"), 0);
  EXPECT_EQ(BodyOf(*pushed), SessionVector("user_loggedout_elsewhere"));
  // The status tells the two apart: 2 for the endpoint that lost its login, 1 for the one that
  // holds it by password without automatic login.
  EXPECT_EQ(Ask(*first, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 2);
  EXPECT_EQ(Ask(*second, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 1);

  // The forced Result answers the next login only, whatever it carries.
  ASSERT_TRUE(broker_->Do("login-next 5"));
  // User, password and key are all right here, so the 5 can only come from the forced Result. The
  // next login is checked as usual again and gets 3 for its unknown user.
  EXPECT_EQ(Login(*first, "alice", kPasswordMd5)->Int("Result"), 5);
  EXPECT_EQ(Login(*first, "nobody", "x")->Int("Result"), 3);
  EXPECT_FALSE(broker_->Do("login-next x"));
}

TEST_F(BrokerAccountTest, LogoutAndAutomaticLogin) {
  auto client = LoggedIn("alice");
  auto answer =
      Ask(*client, "LOGIN", "SetAutoLogin", [](auto& c) { c.AddBool("AutoLogin", true); });
  EXPECT_STREQ(answer->body.GetString("Method"), "SetAutoLogin");
  EXPECT_EQ(BodyOf(*answer), SessionVector("set_auto_login_answer"));
  bool on = false;
  EXPECT_TRUE(answer->body.GetBool("AutoLogin", on));
  EXPECT_TRUE(on);
  // With automatic login the status check logs the endpoint in with the user's data.
  answer = Ask(*client, "LOGIN", "CheckUserLoginStatus");
  // Result 0 takes the place of the 1 that a logged-in endpoint without automatic login hears, and
  // the reply brings the user's data along.
  EXPECT_EQ(answer->Int("Result"), 0);
  EXPECT_EQ(answer->Text("CallId"), "1001");

  answer = Ask(*client, "LOGIN", "LogoutUser", [](auto& c) { c.AddString("UserName", "alice"); });
  EXPECT_STREQ(answer->body.GetString("Method"), "UserLoggedout");
  EXPECT_EQ(answer->Int("Result"), 0);
  EXPECT_EQ(answer->Int("Cause"), 0);
  // The logout ends the automatic login too: were it still on, the check would log the endpoint in
  // again and answer 0.
  EXPECT_EQ(Ask(*client, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 2);
  // Not logged in: nothing to switch.
  answer = Ask(*client, "LOGIN", "SetAutoLogin", [](auto& c) { c.AddBool("AutoLogin", true); });
  EXPECT_EQ(answer->Text("UserName"), "");
}

TEST_F(BrokerAccountTest, TheStatusAnswerReportsAPasswordLoginOnlyToTheKeyHolder) {
  const auto [name, key] = Register("alice");
  {
    auto client = Open(name, std::string(kIdentity) + key);
    // Here the automatic login is switched on by the login request itself, not by a SetAutoLogin
    // afterwards. The client then goes out of scope, and the cases below open the same name anew.
    ASSERT_EQ(Login(*client, "alice", kPasswordMd5, /*auto_login=*/true)->Int("Result"), 0);
  }
  struct Case {
    const char* name;
    std::string credential;
    int32_t result;
  };
  // The same name is opened with different credentials, and only the one ending in the issued key
  // learns of the login. The last row repeats the first to show that the checks by strangers in
  // between did not end the holder's login.
  const Case cases[] = {
      {"the endpoint's key", std::string(kIdentity) + key, 0},
      {"another key", std::string(kIdentity) + "0123456789abcdef", 2},
      {"no key", kIdentity, 2},
      {"the key again", std::string(kIdentity) + key, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Open(name, c.credential);
    auto answer = Ask(*client, "LOGIN", "CheckUserLoginStatus");
    EXPECT_EQ(answer->Int("Result"), c.result);
    EXPECT_EQ(answer->Text("UserName"), c.result == 0 ? "alice" : "<none>");
    EXPECT_EQ(answer->Text("CallId"), c.result == 0 ? "1001" : "<none>");
  }

  // Without automatic login the holder hears 1, a stranger still 2.
  auto holder = Open(name, std::string(kIdentity) + key);
  Ask(*holder, "LOGIN", "SetAutoLogin", [](auto& c) { c.AddBool("AutoLogin", false); });
  EXPECT_EQ(Ask(*holder, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 1);
  // Same endpoint name as the holder's, but without the key: knowing the name is not enough to
  // hear that a user is logged in.
  auto stranger = Open(name, kIdentity);
  EXPECT_EQ(Ask(*stranger, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 2);

  // An armed login needs no key.
  ASSERT_TRUE(broker_->Do("login-arm " + BrokerWord("(**):77") + " bob"));
  auto armed = Open("(**):77", kIdentity);
  auto answer = Ask(*armed, "LOGIN", "CheckUserLoginStatus");
  EXPECT_EQ(answer->Int("Result"), 0);
  EXPECT_EQ(answer->Text("UserName"), "bob");
  // Unlike the forced Result, which is spent on one login, the arming still answers the second
  // check.
  EXPECT_EQ(Ask(*armed, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 0) << "and stays";
}

TEST_F(BrokerAccountTest, ControlPushes) {
  auto client = LoggedIn("alice");
  const std::string name = client->name;
  // The number after the name is the cause, which the broker passes on to the client unchanged.
  ASSERT_TRUE(broker_->Do("login-logout " + BrokerWord(name) + " 7"));
  auto pushed = Next(*client);
  EXPECT_STREQ(pushed->body.GetString("Method"), "UserLoggedout");
  EXPECT_EQ(pushed->Int("Cause"), 7);
  EXPECT_EQ(Ask(*client, "LOGIN", "CheckUserLoginStatus")->Int("Result"), 2);

  // Each pair gives a user and a status, and the push keeps their order. No user "zed" was loaded,
  // so the list is not held against the known accounts. The lookup of "PubConfStatus" below yields
  // alice's 3, the first of the two.
  ASSERT_TRUE(broker_->Do("parts-push " + BrokerWord(name) + " alice=3 zed=1"));
  pushed = Next(*client);
  EXPECT_EQ(pushed->envelope.GetDestinationService(), "USER_PRESENCE");
  EXPECT_STREQ(pushed->body.GetString("Method"), "SendPartsList");
  EXPECT_EQ(pushed->Users(), (std::vector<std::string>{"alice", "zed"}));
  EXPECT_EQ(pushed->Int("PubConfStatus"), 3);

  // Killed: the name and its key are forgotten, so the same hello no longer logs in.
  ASSERT_TRUE(broker_->Do("endpoint-kill " + BrokerWord(name)));
  pushed = Next(*client);
  EXPECT_EQ(pushed->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
  EXPECT_EQ(pushed->envelope.GetDestinationService(), "ENDPOINT_REG");
  EXPECT_EQ(BodyOf(*pushed), SessionVector("kill_endpoint"));
  // The links still work after the kill, so the login is answered. It gets 4 for the forgotten
  // key, not 3, because the password is still right.
  EXPECT_EQ(Login(*client, "alice", kPasswordMd5)->Int("Result"), 4);

  const std::vector<std::string> refused = broker_->Command("endpoint-kill (**):404");
  EXPECT_EQ(refused, (std::vector<std::string>{"error unknown client"}));
  // Control commands no longer find the killed name either, although the client object still
  // exists.
  EXPECT_FALSE(broker_->Do("login-logout " + BrokerWord(name)));
  EXPECT_FALSE(broker_->Do("parts-push " + BrokerWord(name) + " alice"));
}

TEST_F(BrokerAccountTest, AddressBookAndPresence) {
  auto alice = LoggedIn("alice");
  const Fill book = [](auto& c) { c.AddInt("AddressBook", 1); };
  auto answer = Ask(*alice, "USER_PRESENCE", "SearchAddressBook", book);
  EXPECT_STREQ(answer->body.GetString("Method"), "SearchAddressBook");
  EXPECT_EQ(answer->Int("AddressBook"), 1);
  EXPECT_EQ(answer->Users(), (std::vector<std::string>{"bob"}));
  // Bob is in the book but not logged in, which is status 0. Once he logs in below, the same field
  // reads 1.
  EXPECT_EQ(answer->Int("UserPresStatus"), 0);

  auto bob = LoggedIn("bob");
  answer =
      Ask(*alice, "USER_PRESENCE", "GetAllUserStatus", [](auto& c) { c.AddInt("AddressBook", 0); });
  EXPECT_EQ(answer->Users(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(answer->Int("UserPresStatus"), 1);
  uint32_t length = 0;
  EXPECT_NE(answer->body.GetBinary("time", length), nullptr);
  EXPECT_EQ(length, 16u);

  struct Change {
    const char* method;
    const char* key;
    const char* value;
    int32_t result;
    int32_t cause;
  };
  // The rows build on each other and must stay in order. Carol is added once; adding her again by
  // name or by her number 1003 gives cause 205, and an unknown user gives 201. Bob can be removed
  // once, and the second try fails without a cause. -999 means that the reply has no "Cause". The
  // book ends up holding carol alone.
  const Change changes[] = {
      {"AddToAddressBook", "Name", "carol", 1, -999},
      {"AddToAddressBook", "Name", "carol", 0, 205},
      {"AddToAddressBook", "CallId", "1003", 0, 205},
      {"AddToAddressBook", "Name", "mallory", 0, 201},
      {"RemoveFromAddressBook", "Name", "bob", 1, -999},
      {"RemoveFromAddressBook", "Name", "bob", 0, -999},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.value);
    answer = Ask(*alice, "USER_PRESENCE", c.method, [&](auto& body) {
      body.AddInt("AddressBook", 1);
      body.AddString(c.key, c.value);
    });
    EXPECT_STREQ(answer->body.GetString("Method"), c.method);
    EXPECT_EQ(answer->Int("Result"), c.result);
    EXPECT_EQ(answer->Int("Cause"), c.cause);
    // Both duplicates, the one by name and the one by number, must produce the very same bytes.
    if (c.cause == 205) {
      EXPECT_EQ(BodyOf(*answer), SessionVector("add_to_address_book_duplicate"));
    }
  }
  EXPECT_EQ(Ask(*alice, "USER_PRESENCE", "SearchAddressBook", book)->Users(),
            (std::vector<std::string>{"carol"}));

  answer =
      Ask(*alice, "USER_PRESENCE", "GetUserStatus", [](auto& c) { c.AddString("CallId", "1002"); });
  EXPECT_EQ(answer->Users(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(answer->Int("UserPresStatus"), 1);
  answer =
      Ask(*alice, "USER_PRESENCE", "GetUserStatus", [](auto& c) { c.AddString("CallId", "9999"); });
  // A number that belongs to nobody gives -1, which keeps it apart from the 0 of a known user who
  // is not logged in.
  EXPECT_EQ(answer->Int("UserPresStatus"), -1);

  answer = Ask(*alice, "USER_PRESENCE", "UserRegistrationInfo",
               [](auto& c) { c.AddString("Name", "bob"); });
  EXPECT_EQ(answer->Text("DisplayName"), "Bob");
  EXPECT_EQ(answer->Text("CallId"), "1002");
  answer = Ask(*alice, "USER_PRESENCE", "SearchAddressBook", [](auto& c) {
    c.AddString("Query", "alice");
    c.AddInt("AddressBook", 8);
  });
  // Alice is not in her own book, so this form of the search, with a plain user name as the query,
  // has to look beyond it.
  EXPECT_EQ(answer->Users(), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(answer->Text("FirstName"), "Alice");
  EXPECT_EQ(answer->Text("company"), "A & Co");
  EXPECT_EQ(answer->Text("phone"), "+1 555");
  answer = Ask(*alice, "USER_PRESENCE", "Ban", [](auto& c) { c.AddString("Name", "bob"); });
  EXPECT_STREQ(answer->body.GetString("Method"), "Ban");
  // The reply to this method holds its name and nothing else.
  EXPECT_EQ(answer->body.Count(), 1u);

  // Not logged in: an empty book, and nothing to add to.
  auto stranger = Open("(**):5", kIdentity);
  EXPECT_TRUE(Ask(*stranger, "USER_PRESENCE", "SearchAddressBook", book)->Users().empty());
  answer = Ask(*stranger, "USER_PRESENCE", "AddToAddressBook", [](auto& c) {
    c.AddInt("AddressBook", 1);
    c.AddString("Name", "bob");
  });
  EXPECT_EQ(answer->Int("Result"), 0);
}

TEST_F(BrokerAccountTest, DirectorySearchGoesThroughTheCondition) {
  auto alice = LoggedIn("alice");
  struct Case {
    const char* query;
    std::vector<std::string> users;
  };
  // The doubled quote stands for one, so the first pattern is O'Bri followed by anything and fits
  // O'Brien and O'Briant; one more letter, in lower case, leaves only O'Brien. Brackets turn % and
  // _ into plain characters, which finds "100%_sure". Text after the condition, or a column such
  // as the password, gives no users at all instead of an unfiltered list.
  const Case cases[] = {
      {"p.last_name LIKE N'O''Bri%'", {"alice", "bob"}},
      {"p.last_name LIKE N'o''brie%'", {"alice"}},
      {"p.last_name LIKE N'100[%][_]%'", {"carol"}},
      {"p.email like N'%'", {"alice", "bob", "carol"}},
      {"p.last_name LIKE N'x%' OR 1=1", {}},
      {"p.last_name LIKE N'%' ; DROP TABLE users --", {}},
      {"p.password LIKE N'%'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = Ask(*alice, "USER_PRESENCE", "SearchAddressBook", [&](auto& body) {
      body.AddString("Query", c.query);
      body.AddInt("AddressBook", 6);
    });
    EXPECT_EQ(answer->Int("AddressBook"), 6);
    // Compared as a list, so the order of the users counts as well as who is found.
    EXPECT_EQ(answer->Users(), c.users);
  }
}

// Calls the check directly, without a broker. The stored side is the digest throughout; the flag
// only tells how the bytes that were sent are to be read.
TEST(BrokerPasswordCheck, FormsAndBounds) {
  struct Case {
    const char* what;
    std::string sent;
    bool in_clear;
    bool matches;
  };
  // Letter case is ignored between digests but counts in clear text, where "Password" fails. A
  // digest sent where clear text is due is just another wrong password, so knowing the stored
  // value does not log anyone in. The last row is one byte over the length limit.
  const Case cases[] = {
      {"digest", kPasswordMd5, false, true},
      {"digest in lower case", "5f4dcc3b5aa765d61d8327deb882cf99", false, true},
      {"digest one digit off", "5F4DCC3B5AA765D61D8327DEB882CF98", false, false},
      {"digest cut short", "5F4DCC3B5AA765D61D8327DEB882CF9", false, false},
      {"clear where a digest is due", "password", false, false},
      {"clear", "password", true, true},
      {"digest where clear is due", kPasswordMd5, true, false},
      {"clear, another", "Password", true, false},
      {"empty", "", true, false},
      {"too long", std::string(kMaxLoginPasswordBytes + 1, 'a'), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PasswordMatches(kPasswordMd5,
                              {reinterpret_cast<const uint8_t*>(c.sent.data()), c.sent.size()},
                              c.in_clear),
              c.matches);
  }
}

}  // namespace
}  // namespace kxbroker::test
