// Chat texts and remote commands: the clipping of what is sent, the requests' keys and
// destination, the "CHAT" handler with its queues and posts, the look-ups by id, and texts
// queued on the session thread while the program's thread looks them up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/chat_queue.h"
#include "engine/session/chat_text.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/session_fixture.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta::testing {
namespace {

const std::string kE = "\xC3\xA9";  // "é", two bytes
// 23 ASCII characters with the leading space, so a clipped text has 9950 + 23 = 9973 characters.
const std::string kSuffix = " Message was clipped...";

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Steps through the text by sequence lengths. A byte that starts no valid sequence has length 1,
// just like an ASCII byte, so a length of 1 on a byte of 0x80 or more marks damage. An "é" cut in
// half leaves a lone 0xC3 and is found this way.
bool IsWellFormed(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8SequenceBytes(text, pos);
    if (length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    pos += length;
  }
  return true;
}

// The limit counts characters, not bytes: 9999 pass unchanged, and from 10000 on the first 9950
// are kept and the suffix is added. A text of 10000 therefore loses its last 50 characters.
TEST(ChatTextTest, ClipsByCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string invalid(12000, '\xFF');
  // A lone lead byte and a cut-off three-byte sequence each count as one character per byte.
  const std::string damaged = Repeat("a\xC3", 6000);
  const Case cases[] = {
      {"9999 ascii go as they are", std::string(9999, 'a'), std::string(9999, 'a')},
      {"9999 two-byte go as they are", Repeat(kE, 9999), Repeat(kE, 9999)},
      {"10000 ascii", std::string(10000, 'a'), std::string(9950, 'a') + kSuffix},
      {"12000 ascii", std::string(12000, 'a'), std::string(9950, 'a') + kSuffix},
      {"12000 two-byte", Repeat(kE, 12000), Repeat(kE, 9950) + kSuffix},
      {"12000 four-byte", Repeat("\xF0\x9F\x98\x80", 12000),
       Repeat("\xF0\x9F\x98\x80", 9950) + kSuffix},
      {"invalid bytes", invalid, std::string(9950, '\xFF') + kSuffix},
      {"damaged sequences", damaged, damaged.substr(0, 9950) + kSuffix},
      {"short", "hello", "hello"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clipped = ClipChatText(c.text);
    EXPECT_EQ(clipped, c.expected);
  }
  // 9973 is below the limit, so a text that was already clipped passes through unchanged if it is
  // clipped again.
  EXPECT_EQ(ChatCharacterCount(ClipChatText(std::string(12000, 'a'))), 9973u);
  const std::string wide = ClipChatText(Repeat(kE, 12000));
  EXPECT_EQ(ChatCharacterCount(wide), 9973u);
  EXPECT_TRUE(IsWellFormed(wide));
  // Overlong forms, surrogates and bytes past U+10FFFF are no characters.
  EXPECT_EQ(ChatCharacterCount("\xC0\xAF"), 2u);
  EXPECT_EQ(ChatCharacterCount("\xED\xA0\x80"), 3u);
  EXPECT_EQ(ChatCharacterCount("\xF4\x90\x80\x80"), 4u);
  // The euro sign and U+10FFFF, the highest code point: both are whole sequences, so seven bytes
  // are two characters.
  EXPECT_EQ(ChatCharacterCount("\xE2\x82\xAC\xF4\x8F\xBF\xBF"), 2u);
}

// Ids start at 1, so 0 finds nothing and is what last_id() gives for an empty queue. One Add
// beyond the maximum drops only the oldest entry: id 1 is gone, and id 2 still finds its own text.
TEST(ChatQueueTest, KeepsTheNewestEntries) {
  ChatQueue queue;
  EXPECT_EQ(queue.last_id(), 0u);
  EXPECT_EQ(queue.Find(0), nullptr);
  for (uint32_t i = 1; i <= kChatQueueMaxEntries + 1; ++i) {
    EXPECT_EQ(queue.Add("alice", std::to_string(i), 0), i);
  }
  EXPECT_EQ(queue.size(), kChatQueueMaxEntries);
  EXPECT_EQ(queue.Find(1), nullptr);
  ASSERT_NE(queue.Find(2), nullptr);
  EXPECT_EQ(queue.Find(2)->message, "2");
  ASSERT_NE(queue.Find(kChatQueueMaxEntries + 1), nullptr);
  EXPECT_EQ(queue.Find(kChatQueueMaxEntries + 2), nullptr);
}

// Chat tests on a session that is logged in but has no thread of its own. DeliverChat runs an
// incoming request through the handler, host_ records what is posted to the program and transport_
// what is sent; LookUp and OneSent read the results back.
class ChatSessionTest : public SessionTest {
 protected:
  // A failed switch ends SetUp, and gtest then skips the test body. The login answer gives the
  // names that later appear as "From" and "DisplayName". Both recorders are cleared last, so the
  // tests count only their own posts and requests.
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    DeliverLoginAnswer({{kKeyResult, 0},
                        {kKeyUserName, std::string("alice")},
                        {kKeyDisplayName, std::string("Alice A.")}});
    host_.Clear();
    transport_.Clear();
  }

  void DeliverChat(const std::vector<BodyEntry>& entries, const std::string& source = "") {
    Deliver(kMsgChat, kEnvelopeKindRequest, Body(entries), kServiceChat, source);
  }

  // The keys of the one request sent with `method`, in order, and its destination.
  struct SentChat {
    std::vector<std::string> keys;
    MessageContainer body;
    std::string destination;
  };
  // Returns a value, so it can't use gtest's ASSERT macros, which need a void function. The count
  // is an EXPECT, and the early return below keeps sent[0] from being read when nothing was sent.
  SentChat OneSent(const char* method) {
    SentChat out;
    const auto sent = transport_.SentWithMethod(method);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return out;
    EXPECT_EQ(sent[0].service, kServiceChat);
    EXPECT_EQ(sent[0].tag, "");
    EXPECT_EQ(sent[0].time_to_live_ms, kRequestTimeToLiveMs);
    out.destination = sent[0].destination;
    EXPECT_TRUE(out.body.Deserialize(sent[0].body));
    // Walks the decoded container from its start, so the tests can compare the order of the keys
    // as well as their names.
    for (out.body.Rewind(); out.body.Next();) out.keys.emplace_back(out.body.CurrentName());
    return out;
  }

  // Look-ups into buffers marked first, so a buffer left alone shows.
  struct Looked {
    int result = 0;
    std::string sender;
    std::string text;
  };
  // GetCommandMessage gives no result, so for a command `result` stays 0 and only the two buffers
  // tell whether the id was known.
  Looked LookUp(int id, bool command = false) {
    std::vector<char> sender(KX_CHAT_TEXT_BYTES, 'x');
    std::vector<char> text(KX_CHAT_TEXT_BYTES, 'x');
    Looked out;
    if (command) {
      session_->GetCommandMessage(id, sender.data(), text.data());
    } else {
      out.result = session_->GetChatMessage(id, sender.data(), text.data());
    }
    // The buffers start without a zero byte. The bound makes a missing terminator show as a string
    // of full buffer length instead of causing a read past the end.
    out.sender.assign(sender.data(), strnlen(sender.data(), sender.size()));
    out.text.assign(text.data(), strnlen(text.data(), text.size()));
    return out;
  }
};

// SendChat is called directly, so the bodies can be checked without a session thread. An empty
// recipient leaves "To" out.
TEST_F(ChatSessionTest, RequestKeysAndDestination) {
  using Keys = std::vector<std::string>;
  session_->SendChat(kMethodSendMessage, "hi", "");
  SentChat sent = OneSent(kMethodSendMessage);
  EXPECT_EQ(sent.keys, (Keys{"Method", "From", "DisplayName", "Message"}));
  EXPECT_STREQ(sent.body.GetString("From"), "alice");
  EXPECT_STREQ(sent.body.GetString("DisplayName"), "Alice A.");
  EXPECT_STREQ(sent.body.GetString("Message"), "hi");
  EXPECT_EQ(sent.destination, session_->server().home_broker);

  transport_.Clear();
  session_->SendChat(kMethodSendCommand, "EchoOn", "bob");
  sent = OneSent(kMethodSendCommand);
  EXPECT_EQ(sent.keys, (Keys{"Method", "From", "To", "Message"}));
  EXPECT_STREQ(sent.body.GetString("To"), "bob");

  // In a conference: named in a chat text (not in a command), and sent to its broker.
  session_->slot(kOwnCallSlot).conference_name = "c17@OTHR:3";
  // The conference counts only while its slot is current. The destination is the part of its name
  // after the '@', so "c17@OTHR:3" goes to "OTHR:3" in place of the home broker.
  session_->set_current_slot(kOwnCallSlot);
  transport_.Clear();
  session_->SendChat(kMethodSendMessage, "all", "");
  sent = OneSent(kMethodSendMessage);
  EXPECT_EQ(sent.keys, (Keys{"Method", "From", "DisplayName", "Conference", "Message"}));
  EXPECT_STREQ(sent.body.GetString("Conference"), "c17@OTHR:3");
  EXPECT_EQ(sent.destination, "OTHR:3");
  transport_.Clear();
  session_->SendChat(kMethodSendCommand, "EchoOff", "bob");
  sent = OneSent(kMethodSendCommand);
  EXPECT_EQ(sent.keys, (Keys{"Method", "From", "To", "Message"}));
  EXPECT_EQ(sent.destination, "OTHR:3");

  // A held slot that is not current names nothing.
  session_->set_current_slot(kIdleSlot);
  transport_.Clear();
  // The conference name is still in its slot, so only the change of the current slot can take
  // "Conference" out and bring the home broker back.
  session_->SendChat(kMethodSendMessage, "x", "bob");
  sent = OneSent(kMethodSendMessage);
  EXPECT_EQ(sent.keys, (Keys{"Method", "From", "DisplayName", "To", "Message"}));
  EXPECT_EQ(sent.destination, session_->server().home_broker);

  // Without a session thread nothing can be sent; a null text is refused first.
  EXPECT_EQ(session_->SendMessage(nullptr, "bob"), KXE_BUSY);
  EXPECT_EQ(session_->SendCommand(nullptr, nullptr), KXE_BUSY);
}

// Follows each request from the handler to the single post, and from the id in that post to the
// text. Only "SendCommand", in upper or lower case, makes a command; a missing or other method
// counts as a chat text.
TEST_F(ChatSessionTest, HandlerQueuesAndPosts) {
  struct Case {
    const char* name;
    std::vector<BodyEntry> body;
    uint32_t code;
    bool command;
    int32_t type;
  };
  const std::string text = "hello " + kE;
  const Case cases[] = {
      {"SendMessage",
       {{"Method", std::string("SendMessage")}, {"From", std::string("bob")}, {"Message", text}},
       KXE_CHAT,
       false,
       0},
      {"no Method", {{"From", std::string("bob")}, {"Message", text}}, KXE_CHAT, false, 0},
      {"other Method",
       {{"Method", std::string("Whatever")}, {"From", std::string("bob")}, {"Message", text}},
       KXE_CHAT,
       false,
       0},
      {"system message",
       {{"Method", std::string("SendMessage")},
        {"From", std::string("bob")},
        {"Message", text},
        {"Type", 1}},
       KXE_CHAT,
       false,
       1},
      {"SendCommand",
       {{"Method", std::string("SendCommand")}, {"From", std::string("bob")}, {"Message", text}},
       KXE_COMMAND,
       true,
       0},
      {"sendcommand",
       {{"Method", std::string("sendcommand")},
        {"From", std::string("bob")},
        {"Message", text},
        {"Type", 7}},
       KXE_COMMAND,
       true,
       7},
  };
  // Chats and commands are numbered separately: after four chat texts the first command still gets
  // id 1.
  uint32_t chat_id = 0;
  uint32_t command_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.Clear();
    DeliverChat(c.body);
    EXPECT_EQ(session_->last_code(), c.code);
    const uint32_t id = c.command ? ++command_id : ++chat_id;
    const auto posts = host_.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].msg, static_cast<uint32_t>(WM_KX_EVENT));
    // The flag tells the program which of the two look-ups the id in lparam belongs to.
    const uint32_t flag = c.command ? KXS_COMMAND : KXS_CHAT;
    EXPECT_EQ(posts[0].wparam & (KXS_CHAT | KXS_COMMAND), flag);
    EXPECT_EQ(posts[0].wparam & 0xFFFF, 0u);  // no event code
    EXPECT_EQ(posts[0].lparam, static_cast<intptr_t>(id));
    // The flags belong to the post alone; the session's status word must not keep them.
    EXPECT_EQ(session_->status_word() & (KXS_CHAT | KXS_COMMAND), 0u);
    const Looked got = LookUp(static_cast<int>(id), c.command);
    // A chat's "Type" comes back as the look-up's result, 0 if the key is absent. A command
    // look-up returns nothing, so the 7 of the last case can't be checked here.
    if (!c.command) {
      EXPECT_EQ(got.result, c.type);
    }
    EXPECT_EQ(got.sender, "bob");
    EXPECT_EQ(got.text, text);
  }

  // No "Message": nothing queued, nothing for the program.
  host_.Clear();
  DeliverChat({{"Method", std::string("SendMessage")}, {"From", std::string("bob")}});
  EXPECT_EQ(session_->last_code(), kResultChatNotQueued);
  EXPECT_TRUE(host_.Posts().empty());
  // Four chat texts were queued, so the next would get id 5. That id is still unknown, which shows
  // that nothing was added.
  EXPECT_EQ(LookUp(static_cast<int>(chat_id + 1)).result, -1);

  // A peer that is no broker is not heard.
  DeliverChat({{"Message", std::string("spoofed")}}, "(**):123");
  EXPECT_EQ(LookUp(static_cast<int>(chat_id + 1)).result, -1);
  EXPECT_TRUE(host_.Posts().empty());
}

TEST_F(ChatSessionTest, LookUps) {
  DeliverChat({{"From", std::string("bob")}, {"Message", std::string("one")}});
  DeliverChat({{"From", std::string("carol")}, {"Message", std::string("two")}});
  // Both arrivals posted their own ids and both stay retrievable, as often as asked.
  std::vector<intptr_t> ids;
  for (const auto& post : host_.Posts()) ids.push_back(post.lparam);
  EXPECT_EQ(ids, (std::vector<intptr_t>{1, 2}));
  // The second round shows that a look-up does not take the entry out of the queue.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(LookUp(1).text, "one");
    EXPECT_EQ(LookUp(2).text, "two");
    EXPECT_EQ(LookUp(2).sender, "carol");
  }
  // Unknown ids empty both buffers; so does a missing buffer.
  for (const int id : {0, 3, -1}) {
    SCOPED_TRACE(id);
    // Ids 0 and 3 lie just outside the two that exist, and -1 is possible because the look-up
    // takes an int. No command was delivered, so all three are unknown there too.
    const Looked got = LookUp(id);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.sender, "");
    EXPECT_EQ(got.text, "");
    const Looked command = LookUp(id, true);
    EXPECT_EQ(command.sender, "");
    EXPECT_EQ(command.text, "");
  }
  char sender[KX_CHAT_TEXT_BYTES] = "x";
  char text[KX_CHAT_TEXT_BYTES] = "x";
  // Id 1 exists, so the -1 comes from the missing buffer alone. The buffer that was passed is
  // still emptied, so the program does not go on reading an old text.
  EXPECT_EQ(session_->GetChatMessage(1, sender, nullptr), -1);
  EXPECT_STREQ(sender, "");
  EXPECT_EQ(session_->GetChatMessage(1, nullptr, text), -1);
  EXPECT_STREQ(text, "");
  session_->GetCommandMessage(1, nullptr, nullptr);  // nothing to write, nothing written

  // The 1001st text makes the first unknown.
  for (std::size_t i = 2; i < kChatQueueMaxEntries; ++i) {
    // Before each pass `i` texts are queued, and this adds number i + 1. After the loop the queue
    // is exactly full and still holds the first text.
    DeliverChat({{"From", std::string("bob")}, {"Message", std::to_string(i + 1)}});
  }
  EXPECT_EQ(LookUp(1).text, "one");
  DeliverChat({{"From", std::string("bob")}, {"Message", std::string("last")}});
  EXPECT_EQ(LookUp(1).result, -1);
  EXPECT_EQ(LookUp(2).text, "two");
  EXPECT_EQ(LookUp(static_cast<int>(kChatQueueMaxEntries + 1)).text, "last");
}

// Incoming texts are not clipped by characters and get no suffix. Only the copy into the program's
// buffers is cut, at 10000 bytes at most and not inside a character.
TEST_F(ChatSessionTest, LongTextsCopyOutOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t expected_bytes;
  };
  // In the odd case one ASCII byte and 4999 two-byte characters take 9999 bytes. The next
  // character would end at 10001, so it is left out whole.
  const Case cases[] = {
      {"12000 ascii", std::string(12000, 'a'), 10000},
      {"6000 two-byte", Repeat(kE, 6000), 10000},
      {"odd start", "a" + Repeat(kE, 6000), 9999},
      {"10000 bytes fit", std::string(10000, 'b'), 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverChat({{"From", c.text}, {"Message", c.text}});
    ASSERT_FALSE(host_.Posts().empty());
    // Posts are not cleared between the cases, so the last one holds the id of the text just
    // delivered.
    const Looked got = LookUp(static_cast<int>(host_.Posts().back().lparam));
    EXPECT_EQ(got.text.size(), c.expected_bytes);
    EXPECT_EQ(got.sender.size(), c.expected_bytes);
    EXPECT_EQ(got.text, c.text.substr(0, c.expected_bytes));
    EXPECT_TRUE(IsWellFormed(got.text));
  }
}

// The requests against the reference script's bodies, both ways.
TEST_F(ChatSessionTest, RequestsMatchTheReferenceBodies) {
  ASSERT_FALSE(test::SessionVectorDir().empty()) << "source tree unknown";
  // A second login answer replaces the display name from SetUp with one outside ASCII, so the
  // comparison covers its encoding too.
  DeliverLoginAnswer({{kKeyResult, 0},
                      {kKeyUserName, std::string("alice")},
                      {kKeyDisplayName, std::string("Alice \xC3\x85ngstr\xC3\xB6m")}});
  session_->slot(kOwnCallSlot).conference_name = "c17@TEST:1";
  struct Case {
    const char* name;
    const char* method;
    const char* recipient;
    bool in_conference;
  };
  // The literal is split before the "e" because a hex escape takes in every hex digit after it:
  // "\x9Fe" would be read as one number too large for a char.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83 to all";
  const Case cases[] = {
      {"send_message_plain", kMethodSendMessage, "", false},
      {"send_message_to", kMethodSendMessage, "bob", false},
      {"send_message_conference", kMethodSendMessage, "", true},
      {"send_message_to_conference", kMethodSendMessage, "bob", true},
      {"send_command", kMethodSendCommand, "bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name is also the file's name. No separator is added, so the directory must end in
    // one.
    const std::string base = test::SessionVectorDir() + c.name;
    const std::vector<uint8_t> expected = test::ReadHexFile(base + ".hex");
    ASSERT_FALSE(expected.empty());
    session_->set_current_slot(c.in_conference ? kOwnCallSlot : kIdleSlot);
    transport_.Clear();
    session_->SendChat(c.method, std::strcmp(c.method, kMethodSendCommand) == 0 ? "EchoOn" : text,
                       c.recipient);
    const auto sent = transport_.SentWithMethod(c.method);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::ToHex(sent[0].body), test::ToHex(expected));
    // And the reference body read as the receiving side reads it.
    MessageContainer body;
    ASSERT_TRUE(body.Deserialize(expected));
    EXPECT_STREQ(body.GetString(kKeyMethod), c.method);
    EXPECT_STREQ(body.GetString(kKeyFrom), "alice");
    // Without a recipient the key must be left out altogether; an empty string under it would make
    // the pointer non-null.
    EXPECT_EQ(body.GetString(kKeyTo) != nullptr, c.recipient[0] != '\0');
    EXPECT_EQ(body.GetString(kKeyConference) != nullptr, c.in_conference);
  }
}

// The session thread queues texts while the program's thread looks them up and sends.
TEST_F(ChatSessionTest, QueuedOnTheSessionThreadWhileLookedUp) {
  // The fixture's session has no thread, so it is replaced by one that is started. The session
  // goes before the root, because a session is built with a pointer to its root node.
  session_.reset();
  root_.reset();
  root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
  session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
  ASSERT_EQ(session_->Start(host_.window(), ""), 0);
  ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
  const std::string own = transport_.OwnName();
  constexpr int kTexts = 300;
  // The feeder only sets this flag, and the test's own thread asserts on it after the join, so no
  // gtest check runs on the feeder.
  std::atomic<bool> posted_all{true};
  std::thread feeder([&] {
    for (int i = 1; i <= kTexts; ++i) {
      kx::Message message = MakeEnvelopeMessage(
          kMsgChat, kEnvelopeKindRequest, kServerId, own, kServiceChat,
          Body({{"From", std::string("bob")}, {"Message", "text " + std::to_string(i)}}));
      if (!kx::PostThreadMessage(session_->thread_id(), message)) posted_all = false;
    }
  });
  // Bounds the wait: a text that never arrives fails the count below instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int seen = 0;
  while (seen < kTexts && std::chrono::steady_clock::now() < deadline) {
    // Texts are posted in order and ids start at 1, so text N has id N. Until it is queued the
    // look-up gives -1; then it gives 0, the type of a text without "Type".
    const Looked got = LookUp(seen + 1);
    if (got.result == 0) {
      // Whole texts only, never torn ones.
      EXPECT_EQ(got.text, "text " + std::to_string(seen + 1));
      ++seen;
    } else {
      std::this_thread::yield();
    }
  }
  // The join comes before the next ASSERT: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the process.
  feeder.join();
  ASSERT_TRUE(posted_all);
  EXPECT_EQ(seen, kTexts);
  transport_.Clear();
  // Checks the clipping in the request that is really sent, not just in ClipChatText. The request
  // must be with the transport when the call returns, as it is read right away. A null recipient
  // leaves "To" out, as an empty one does.
  ASSERT_EQ(session_->SendMessage(Repeat(kE, 12000).c_str(), nullptr), 0);
  ASSERT_EQ(session_->SendCommand("EchoOn", "bob"), 0);
  const auto chat = transport_.SentWithMethod(kMethodSendMessage);
  ASSERT_EQ(chat.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(chat[0].body));
  EXPECT_EQ(body.GetString("To"), nullptr);
  EXPECT_EQ(std::string(body.GetString("Message")), Repeat(kE, 9950) + kSuffix);
  ASSERT_EQ(transport_.SentWithMethod(kMethodSendCommand).size(), 1u);
}

}  // namespace
}  // namespace morvelta::testing
