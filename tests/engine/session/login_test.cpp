// Registration of the endpoint, login by password, logout and the automatic-login setting on a
// fake transport: what goes out, what the broker's answers change, where the key is kept and
// when the kept password is wiped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/message/message_container.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/session/session_fixture.h"
#include "tests/support/run_command.h"

namespace morvelta::testing {
namespace {

constexpr char kUser[] = "alice";
// The space and the two-byte character make sure that the digest is taken over the raw bytes of
// the password.
constexpr char kPassword[] = "s3cret pass\xC3\xA9";
// The key has 32 characters, and the registration test relies on that length when it takes the key
// from the end of the credential.
constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kServersTest[] = "Current configuration\\Servers\\TEST";

// The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be negative and
// index before the digit table. "A", byte 0x41, gives "41".
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The digest md5sum computes, upper-cased: the form the login sends.
std::string Md5Upper(const std::string& text) {
  // The digest comes from an outside tool, so the engine is not checked against itself. printf is
  // used because a trailing newline would change the digest. The text stands in single quotes and
  // so must not contain one. The tool prints the file name after the digest, hence the cut at 32
  // characters.
  const auto result = kx::testing::RunShell("printf %s '" + text + "' | md5sum");
  std::string hex = result.output.substr(0, 32);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

MessageContainer BodyOf(const FakeTransport::Sent& sent) {
  MessageContainer body;
  EXPECT_TRUE(body.Deserialize(sent.body));
  return body;
}

class LoginTest : public SessionTest {
 protected:
  // The requests sent, without the server-configuration ones that every link-up brings.
  std::vector<FakeTransport::Sent> LoginRequests() const {
    // Without this filter, the index and count checks after a reconnect would also see the
    // configuration requests.
    std::vector<FakeTransport::Sent> out;
    for (const FakeTransport::Sent& sent : transport_.SentRequests()) {
      if (sent.service != kServiceNetConfig) out.push_back(sent);
    }
    return out;
  }

  // Tests start on the server TEST with an empty record of posts and requests, so what they count
  // is their own traffic. No key is given here; a test that wants a login to go out directly calls
  // GiveKey first.
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    host_.Clear();
    transport_.Clear();
  }

  // A registered endpoint: a key is held.
  void GiveKey() { session_->mutable_server().key = kKey; }

  // The answer to the login on its way (its reply carries the login's id).
  void DeliverLogin(const std::vector<BodyEntry>& entries) {
    // A reply counts as the login's answer by its message id. With no login on its way the id is 0
    // and a fixed test id is used instead, which lets LogIn deliver an answer without sending a
    // request first.
    const uint32_t id = session_->login_request_id();
    DeliverLoginAnswer(entries, id != 0 ? id : kTestMessageId);
  }
  // The answer to a status check, which may cross a login on its way.
  void DeliverStatusAnswer(const std::vector<BodyEntry>& entries) {
    DeliverLoginAnswer(entries, kStatusCheckId);
  }
  // This id must differ from that of any login on its way, or the status answer would be taken for
  // the login's own.
  static constexpr uint32_t kStatusCheckId = 0x7FFF0001;

  // Puts the method name in front of the given entries and delivers them as a reply. No message id
  // is passed, so it suits answers that the tests do not match to a particular request.
  void DeliverWithMethod(uint32_t number, const char* service, const char* method,
                         const std::vector<BodyEntry>& entries) {
    std::vector<BodyEntry> all = {{kKeyMethod, std::string(method)}};
    all.insert(all.end(), entries.begin(), entries.end());
    Deliver(number, kEnvelopeKindReply, Body(all), service);
  }

  // Brings the session to the logged-in state through the broker's answer alone. With
  // auto_login_known false the entry is left out, which is a third state beside on and off: the
  // session then does not know the setting. The final clears hide this traffic from the test.
  void LogIn(bool auto_login_known, bool auto_login) {
    std::vector<BodyEntry> entries = {{kKeyResult, 0},
                                      {kKeyUserName, std::string(kUser)},
                                      {kKeyDisplayName, std::string("Alice")},
                                      {kKeyCallId, std::string("alice-1")},
                                      {kKeyRights, 0x3F1}};
    if (auto_login_known) entries.push_back({kKeyAutoLogin, auto_login});
    DeliverLogin(entries);
    transport_.Clear();
    host_.Clear();
  }

  std::string LastCodeName() const { return HexNumber(session_->last_code()); }
};

TEST_F(LoginTest, Refusals) {
  // The registration needs a login name, a system text and no key.
  EXPECT_EQ(session_->RegisterEndpoint(), KXE_BUSY);  // no login name yet
  EXPECT_EQ(session_->LoginUser("", kPassword, false), KXE_BUSY);
  EXPECT_EQ(session_->LoginUser(kUser, "", false), KXE_BUSY);
  // The digest covers 1024 bytes: a longer password would log in with its first 1024 alone.
  EXPECT_EQ(session_->LoginUser(kUser, std::string(kMaxPasswordBytes + 1, 'p'), false), KXE_BUSY);
  EXPECT_EQ(session_->LoginToServer(nullptr, kPassword, 0), KXE_BUSY);
  EXPECT_EQ(session_->LoginToServer(kUser, nullptr, 0), KXE_BUSY);
  // The calls above must be refused before anything reaches the transport, not merely return an
  // error afterwards.
  EXPECT_TRUE(transport_.SentRequests().empty());

  // Without a key the login registers first; with a key the registration is refused.
  EXPECT_EQ(session_->LoginUser(kUser, std::string(kMaxPasswordBytes, 'p'), false), 0);
  ASSERT_EQ(transport_.SentRequests().size(), 1u);
  EXPECT_EQ(transport_.SentRequests()[0].method, kMethodRegisterEndpoint);
  GiveKey();
  EXPECT_EQ(session_->RegisterEndpoint(), KXE_BUSY);
  // The count is still the one registration from before, so the refused call sent nothing.
  EXPECT_EQ(transport_.SentRequests().size(), 1u);
}

// Without a key, LoginUser starts with a registration and the login itself has to wait for the
// broker's answer. The session keeps the password for that second step and already counts the
// login as outstanding, though its timer is not yet running.
TEST_F(LoginTest, RegistrationRequest) {
  EXPECT_EQ(session_->LoginUser(kUser, kPassword, true), 0);
  const auto sent = transport_.SentRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].service, kServiceEndpointReg);
  EXPECT_EQ(sent[0].destination, "TEST:1");
  EXPECT_EQ(sent[0].tag, "");
  const MessageContainer body = BodyOf(sent[0]);
  // The login name goes along as the registrar, which is why RegisterEndpoint is refused while no
  // name is known.
  EXPECT_STREQ(body.GetString(kKeyRegistrar), kUser);
  ASSERT_NE(body.GetString(kKeySystemConfiguration), nullptr);
  EXPECT_NE(std::string(body.GetString(kKeySystemConfiguration)), "");
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerRegister).has_value());
  EXPECT_FALSE(session_->timers().DeadlineOf(kTimerLogin).has_value());
  EXPECT_TRUE(session_->login_outstanding());
  EXPECT_EQ(session_->kept_password(), kPassword);
}

TEST_F(LoginTest, LoginRequestBody) {
  GiveKey();
  const std::string expected_digest = Md5Upper(kPassword);
  // If the tool could not run, its output would be shorter. Checking the length here reports that
  // as such instead of as a wrong digest in the request.
  ASSERT_EQ(expected_digest.size(), 32u);
  struct Case {
    int auto_login;
    bool sent_true;
  };
  // Of these values 1 alone turns automatic login on. The comparison is made in the call below, so
  // 2 and -1 reach LoginUser as false.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.auto_login);
    transport_.Clear();
    // The login of the previous round was never answered. Its timer is dropped so that the
    // deadline checked at the end of this round comes from this round's request.
    session_->timers().Cancel(kTimerLogin);
    EXPECT_EQ(session_->LoginUser(kUser, kPassword, c.auto_login == 1), 0);
    const auto sent = transport_.SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, kServiceLogin);
    EXPECT_EQ(sent[0].method, kMethodLoginUser);
    EXPECT_EQ(sent[0].tag, "15");
    const MessageContainer body = BodyOf(sent[0]);
    EXPECT_STREQ(body.GetString(kKeyName), kUser);
    uint32_t length = 0;
    const uint8_t* password = body.GetBinary(kKeyPassword, length);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password), length), expected_digest);
    bool auto_login = false;
    // The setting is sent only when it is on. When it is off the entry is missing altogether, and
    // GetBool fails rather than giving false.
    EXPECT_EQ(body.GetBool(kKeyAutoLogin, auto_login), c.sent_true);
    if (c.sent_true) {
      EXPECT_TRUE(auto_login);
    }
    EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLogin).has_value());
  }
}

// Runs the possible answers to a registration through the session. A failure must leave the
// temporary name, the missing key and the connection as they were, and give up the login that was
// waiting. A success changes the identity, reconnects and sends that login.
TEST_F(LoginTest, EndpointRegisteredTable) {
  struct Case {
    const char* name;
    std::vector<BodyEntry> entries;
    uint32_t code;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"no result", {{kKeyName, std::string("TEST:57")}}, KXE_BAD_REPLY, false},
      {"1 refused", {{kKeyResult, 1}}, KXE_LOGIN_REFUSED, false},
      {"7 unknown", {{kKeyResult, 7}}, KXE_BAD_RESULT, false},
      {"0 without name",
       {{kKeyResult, 0}, {kKeyPassword, std::string(kKey)}},
       KXE_BAD_REPLY,
       false},
      {"0 with a name that names no endpoint",
       {{kKeyResult, 0}, {kKeyName, std::string("A\\B")}, {kKeyPassword, std::string(kKey)}},
       KXE_BAD_REPLY,
       false},
      // Last: the registered name and key stay in the store.
      {"0 with name and key",
       {{kKeyResult, 0}, {kKeyName, std::string("TEST:57")}, {kKeyPassword, std::string(kKey)}},
       kResultRegistrationHandled,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case keeps the name, key and password of one case out of the next. The
    // store is not reset with it.
    session_.reset();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    // The temporary name, like the start count below, is noted before the answer arrives, so that
    // a change can be traced to the answer itself.
    const std::string temporary = session_->endpoint_name();
    ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
    transport_.Clear();
    const int starts = transport_.StartCount();

    DeliverWithMethod(kMsgEndpointReg, kServiceEndpointReg, kMethodEndpointRegistered, c.entries);
    EXPECT_EQ(session_->last_code(), c.code);
    // The answer ends the registration's time-out even when it is faulty. Otherwise the same
    // registration would be reported a second time as unanswered.
    EXPECT_FALSE(session_->timers().DeadlineOf(kTimerRegister).has_value());
    const auto logins = transport_.SentWithMethod(kMethodLoginUser);
    if (!c.registered) {
      EXPECT_EQ(session_->endpoint_name(), temporary);
      EXPECT_TRUE(session_->server().key.empty());
      EXPECT_EQ(transport_.StartCount(), starts);
      EXPECT_TRUE(logins.empty());
      // No login can follow a failed registration, so the password has no further use and is wiped
      // at once.
      EXPECT_EQ(session_->kept_password(), "");
      EXPECT_FALSE(session_->login_outstanding());
      continue;
    }
    EXPECT_EQ(session_->endpoint_name(), "TEST:57");
    EXPECT_EQ(session_->server().key, kKey);
    EXPECT_EQ(ReadText(kServersTest, config::kEndpoint), "TEST:57");
    // The key is sealed in the store: neither its text nor its hex can be read there.
    const std::string dump = Sqlite3(".dump");
    // An empty dump would let both searches below pass without having looked at anything.
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.find(kKey), std::string::npos);
    EXPECT_EQ(dump.find(Hex(kKey)), std::string::npos);
    // A new connection under the registered name: the hellos carry the key; the status check
    // goes first, the login follows.
    EXPECT_EQ(transport_.StartCount(), starts + 1);
    EXPECT_EQ(transport_.OwnName(), "TEST:57");
    const std::string credential = transport_.Credential();
    // The credential ends with the key, which is as long as the 32 characters compared here.
    EXPECT_EQ(credential.substr(credential.size() - 32), kKey);
    const auto sent = LoginRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, kMethodCheckUserLoginStatus);
    EXPECT_EQ(sent[1].method, kMethodLoginUser);
    // A successful registration is only half of the way: the password stays until the login's own
    // answer arrives.
    EXPECT_TRUE(session_->login_outstanding());
    EXPECT_EQ(session_->kept_password(), kPassword);
  }
}

// When the broker withdraws the endpoint's name, the session takes a temporary one and reconnects
// under it. The start count and the transport's own name show that the new name is in use on a new
// connection, not just stored.
TEST_F(LoginTest, KillEndpointTakesATemporaryNameAndKeepsTheKey) {
  GiveKey();
  const std::string before = session_->endpoint_name();
  const int starts = transport_.StartCount();
  DeliverWithMethod(kMsgEndpointReg, kServiceEndpointReg, kMethodKillEndpoint, {});
  EXPECT_EQ(session_->last_code(), kResultRegistrationHandled);
  EXPECT_NE(session_->endpoint_name(), before);
  // Searching backwards from position 0 can match at the start only, so this is a test for the
  // prefix of a temporary name.
  EXPECT_EQ(session_->endpoint_name().rfind("(**):", 0), 0u);
  EXPECT_EQ(session_->server().key, kKey);
  EXPECT_EQ(transport_.StartCount(), starts + 1);
  EXPECT_EQ(transport_.OwnName(), session_->endpoint_name());

  // A connect that fails is reported.
  FakeTransport::Script script;
  // From here on the transport refuses to start, so the second message leads to a failed reconnect
  // and must report that instead of a handled registration.
  script.start = false;
  transport_.SetScript(script);
  DeliverWithMethod(kMsgEndpointReg, kServiceEndpointReg, kMethodKillEndpoint, {});
  EXPECT_EQ(session_->last_code(), KXE_TRANSPORT_ERROR);
}

TEST_F(LoginTest, UnknownEndpointWithAKeyRegistersAgain) {
  GiveKey();
  ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
  transport_.Clear();
  // Result 4 says that the broker does not know this endpoint, so the key held for it is
  // worthless. The session drops the key and registers anew, with the kept password ready for the
  // login that follows.
  DeliverLogin({{kKeyResult, 4}});
  EXPECT_TRUE(session_->server().key.empty());
  const auto sent = LoginRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, kMethodRegisterEndpoint);
  EXPECT_EQ(session_->last_code(), kResultLoginRepeated);
  EXPECT_EQ(session_->kept_password(), kPassword);

  // Without a key (and so without a kept login) it is refused.
  transport_.Clear();
  DeliverLogin({{kKeyResult, 4}});
  EXPECT_EQ(session_->last_code(), static_cast<uint32_t>(KXE_LOGIN_REFUSED));
  // With the key gone, a second result 4 must not start another round. Otherwise a broker that
  // keeps giving this answer would have the session registering without end.
  EXPECT_TRUE(transport_.SentRequests().empty());
}

TEST_F(LoginTest, ThePasswordIsWipedAfterEveryFinalAnswer) {
  struct Case {
    const char* name;
    int32_t result;
  };
  // The list holds success, refusals and an unknown code. Result 4 is left to the test above,
  // since it keeps the password in order to repeat the login.
  for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{"3", 3}, Case{"5", 5}, Case{"9", 9}}) {
    SCOPED_TRACE(c.name);
    // With a key the call sends the login directly. Without one it would send a registration, and
    // the login answer below would meet no login.
    GiveKey();
    ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
    // Shows that the password was really held, so that the empty value after the answer means a
    // wipe.
    ASSERT_EQ(session_->kept_password(), kPassword);
    DeliverLogin({{kKeyResult, c.result}});
    EXPECT_EQ(session_->kept_password(), "");
    EXPECT_FALSE(session_->login_outstanding());
  }

  // The status check's answer: a login on its way keeps its password until its own answer.
  ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
  // This answer carries another message id, so it says nothing about the login still under way. A
  // wipe here would lose the password too early.
  DeliverStatusAnswer({{kKeyResult, 2}});
  EXPECT_EQ(session_->kept_password(), kPassword);
  DeliverLogin({{kKeyResult, 3}});
  EXPECT_EQ(session_->kept_password(), "");

  // A registration refused, and a login that is never answered.
  session_->mutable_server().ClearKey();
  ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
  DeliverWithMethod(kMsgEndpointReg, kServiceEndpointReg, kMethodEndpointRegistered,
                    {{kKeyResult, 1}});
  EXPECT_EQ(session_->kept_password(), "");
  GiveKey();
  ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
  session_->Tick();
  // The fake clock moves 100 ms past the limit without any real waiting. The expiry takes effect
  // when Tick next runs.
  clock_.Advance(std::chrono::milliseconds(kRequestTimeoutMs + 100));
  session_->Tick();
  EXPECT_EQ(session_->kept_password(), "");
  EXPECT_FALSE(session_->login_outstanding());
}

// A status check answered while the login is on its way does not end the login's time-out: a
// login that is never answered is still reported.
TEST_F(LoginTest, OnlyTheLoginsOwnAnswerEndsItsTimeOut) {
  struct Case {
    const char* name;
    int kind;
    bool login_id;  // the envelope carries the login's message id
    int32_t result;
    bool ends_login;
  };
  // Two things together make a reply the login's own: the envelope must be a reply, and it must
  // carry the login's message id. The third case has the right id but arrives as a request, so it
  // ends nothing. The result plays no part, as the two final cases show.
  const Case cases[] = {
      {"status check answered, logged in", kEnvelopeKindReply, false, 1, false},
      {"status check answered, not logged in", kEnvelopeKindReply, false, 2, false},
      {"pushed with the login's id", kEnvelopeKindRequest, true, 1, false},
      {"the login's answer", kEnvelopeKindReply, true, 1, true},
      {"the login's answer, refused", kEnvelopeKindReply, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops a login deadline left from an earlier round, so the one checked below belongs to this
    // round's login.
    session_->timers().Cancel(kTimerLogin);
    GiveKey();
    transport_.Clear();
    // The check goes out first and the login second, so that two requests are open at once and
    // both can be answered by the same method.
    session_->CheckUserLoginStatus();
    ASSERT_EQ(session_->LoginUser(kUser, kPassword, false), 0);
    const auto checks = transport_.SentWithMethod(kMethodCheckUserLoginStatus);
    const auto logins = transport_.SentWithMethod(kMethodLoginUser);
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(logins.size(), 1u);
    // If the two ids were equal, the cases could not tell a status answer from the login's own.
    ASSERT_NE(checks[0].id, logins[0].id);
    Deliver(kMsgLogin, c.kind,
            Body({{kKeyMethod, std::string(kMethodUserLoggedin)}, {kKeyResult, c.result}}),
            kServiceLogin, "", c.login_id ? logins[0].id : checks[0].id);
    // The timer of the status check ends in all of these cases, also when the message was the
    // login's answer, because either one tells the session whether the user is logged in.
    EXPECT_FALSE(session_->timers().DeadlineOf(kTimerLoginStatus).has_value());
    EXPECT_EQ(session_->timers().DeadlineOf(kTimerLogin).has_value(), !c.ends_login);
    EXPECT_EQ(session_->login_outstanding(), !c.ends_login);
    EXPECT_EQ(session_->kept_password(), c.ends_login ? "" : kPassword);
    if (c.ends_login) continue;
    // The login itself is never answered: its time-out is reported.
    host_.Clear();
    clock_.Advance(std::chrono::milliseconds(kRequestTimeoutMs + 100));
    session_->Tick();
    // The low 16 bits of a posted word hold the code and the bits above hold state flags, hence
    // the mask. Other words may be posted along with it, so one match is enough.
    const std::vector<uint32_t> words = host_.Words();
    EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                            [](uint32_t word) { return (word & 0xFFFF) == KXE_NOANSWER; }));
    EXPECT_FALSE(session_->login_outstanding());
    // The time-out is final as well, so it wipes the password just as an answer would.
    EXPECT_EQ(session_->kept_password(), "");
  }
}

TEST_F(LoginTest, UserLoggedoutTable) {
  struct Case {
    const char* name;
    std::vector<BodyEntry> entries;
    uint32_t code;
    // The own user name is cleared for result 0 alone, whatever the cause. Results 1 and 9 also
    // end the logged-in state but leave the name in place.
    bool own_user_cleared;
  };
  const std::vector<Case> cases = {
      {"no result", {}, KXE_BAD_REPLY, false},
      {"0 cause 0", {{kKeyResult, 0}, {kKeyCause, 0}}, KXE_LOGIN_STATE, true},
      {"0 cause 1", {{kKeyResult, 0}, {kKeyCause, 1}}, KXE_LOGGED_ELSEWHERE, true},
      {"0 cause 7", {{kKeyResult, 0}, {kKeyCause, 7}}, KXE_BAD_RESULT, true},
      {"1", {{kKeyResult, 1}}, KXE_LOGIN_STATE, false},
      {"9", {{kKeyResult, 9}}, KXE_BAD_RESULT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have logged the user out, so each round logs in again.
    LogIn(true, false);
    const std::string endpoint = session_->endpoint_name();
    EXPECT_EQ(session_->LogoutUser(), 0);
    const auto sent = transport_.SentWithMethod(kMethodLogoutUser);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(BodyOf(sent[0]).GetString(kKeyUserName), kUser);
    EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLogout).has_value());
    // Posts made by the logout request are dropped, so the comparison below sees what the answer
    // alone brought.
    host_.Clear();

    DeliverWithMethod(kMsgLogin, kServiceLogin, kMethodUserLoggedout, c.entries);
    EXPECT_FALSE(session_->timers().DeadlineOf(kTimerLogout).has_value());
    // An answer without a result is not trusted to mean a logout, so the flag for being logged in
    // stays set.
    const bool logged_out = c.code != KXE_BAD_REPLY;
    // The full word is compared, not just its code. For "0 cause 1" it is KXS_ONLINE with
    // KXE_LOGGED_ELSEWHERE; for "no result" KXS_LOGGEDIN is added and the code is KXE_BAD_REPLY.
    // The comparison also demands exactly one post.
    const uint32_t word =
        KXS_ONLINE | (logged_out ? 0u : static_cast<uint32_t>(KXS_LOGGEDIN)) | c.code;
    EXPECT_EQ(host_.Words(), std::vector<uint32_t>{word});
    EXPECT_EQ(session_->own().user_name.empty(), c.own_user_cleared);
    // Logging out concerns the user and not the endpoint, which keeps its name.
    EXPECT_EQ(session_->endpoint_name(), endpoint);
  }
}

TEST_F(LoginTest, AutoLoginSetting) {
  // Logged out: refused.
  EXPECT_EQ(session_->SetAutoLogin(true), KXE_BUSY);
  // Logged in with the state unknown: refused.
  LogIn(false, false);
  EXPECT_EQ(session_->SetAutoLogin(true), KXE_BUSY);
  // Known: the same value sends nothing, another sends a bool and waits for the broker.
  LogIn(true, false);
  EXPECT_EQ(session_->SetAutoLogin(false), 0);
  EXPECT_TRUE(transport_.SentRequests().empty());
  EXPECT_EQ(session_->SetAutoLogin(true), 0);
  const auto sent = transport_.SentWithMethod(kMethodSetAutoLogin);
  ASSERT_EQ(sent.size(), 1u);
  bool on = false;
  EXPECT_TRUE(BodyOf(sent[0]).GetBool(kKeyAutoLogin, on));
  EXPECT_TRUE(on);
  // Sending the request does not change the setting yet. It stays at the old value until the
  // broker confirms it for this user.
  EXPECT_EQ(session_->GetAutoLogin(), 0);

  // The broker's answer for another user changes nothing; for the own user it sets the state.
  DeliverWithMethod(kMsgLogin, kServiceLogin, kMethodSetAutoLogin,
                    {{kKeyUserName, std::string("mallory")}, {kKeyAutoLogin, true}});
  EXPECT_EQ(session_->GetAutoLogin(), 0);
  // The answer for another user still posts a login-state word, even though the setting is
  // untouched.
  EXPECT_EQ(host_.Words().back() & 0xFFFF, static_cast<uint32_t>(KXE_LOGIN_STATE));
  DeliverWithMethod(kMsgLogin, kServiceLogin, kMethodSetAutoLogin,
                    {{kKeyUserName, std::string(kUser)}, {kKeyAutoLogin, true}});
  EXPECT_EQ(session_->GetAutoLogin(), 1);
}

// Stopping logs out only a user who did not ask for automatic login, before the transport stops.
TEST_F(LoginTest, StopLogsOutWithoutAutoLogin) {
  // Three states of the setting are covered. An unknown one is treated like "on": the session does
  // not log the user out unless it knows that automatic login is off.
  struct Case {
    const char* name;
    bool known;
    bool on;
    bool logout;
  };
  for (const Case c : {Case{"off", true, false, true}, Case{"on", true, true, false},
                       Case{"unknown", false, false, false}}) {
    SCOPED_TRACE(c.name);
    // The old session goes first, because it was built on a pointer to the root that is replaced
    // below. What it sends while stopping is then cleared from the transport.
    session_.reset();
    transport_.Clear();
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    // With no grace time the stop does not wait for an answer to the logout, which the fake
    // transport would not give by itself.
    session_->set_logout_grace_ms(0);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
    ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
    // This session was started with its own thread, so the login answer is posted to that thread's
    // queue instead of being handled by a direct call. The entry for automatic login is left out
    // when the setting is to stay unknown.
    std::vector<BodyEntry> entries = {{kKeyMethod, std::string(kMethodUserLoggedin)},
                                      {kKeyResult, 0},
                                      {kKeyUserName, std::string(kUser)}};
    if (c.known) entries.push_back({kKeyAutoLogin, c.on});
    kx::Message answer = MakeEnvelopeMessage(kMsgLogin, kEnvelopeKindReply, "TEST:1",
                                             transport_.OwnName(), kServiceLogin, Body(entries));
    ASSERT_TRUE(kx::PostThreadMessage(session_->thread_id(), answer));
    // A call through the session thread returns after the answer was handled.
    ASSERT_EQ(session_->SetClientCaps(MediaFormat()), 0);
    // If the login had not been taken in, the two cases that expect no logout would pass for the
    // wrong reason.
    ASSERT_NE(session_->status_word() & KXS_LOGGEDIN, 0u);
    // From here the transport's record holds only what stopping the session does.
    transport_.Clear();

    session_.reset();
    const std::vector<std::string> calls = transport_.Calls();
    const auto logout = std::find(calls.begin(), calls.end(), "Send LOGIN LogoutUser");
    const auto stop = std::find(calls.begin(), calls.end(), "Stop");
    // The stop must be found before its position can be used in the comparison below.
    ASSERT_NE(stop, calls.end());
    EXPECT_EQ(logout != calls.end(), c.logout);
    if (c.logout) {
      // Both positions are counted from the start of the same list of calls, so the smaller one
      // happened first.
      EXPECT_LT(logout - calls.begin(), stop - calls.begin());
    }
  }
}

}  // namespace
}  // namespace morvelta::testing
