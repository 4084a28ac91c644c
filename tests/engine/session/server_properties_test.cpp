// The service's configuration in the session: the "NET_CONFIG" handler, the server properties
// with their look-up and their life across reconnects, the request for them, and the endpoint
// lists the service pushes (stored, checked, followed on a redirect).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/session/server_config.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"
#include "platform/variant/variant.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

// What Outcome returns when dispatching a message left the last code untouched, that is, when the
// session reported nothing for it.
constexpr uint32_t kDropped = 0xFFFFFFFF;
// Posted before each dispatch so that an unchanged last code can be told from a newly posted one.
// A handler that posted this same value would count as dropped, so it must differ from the codes
// the tests expect.
constexpr uint32_t kMarkerCode = 0x2FFF;

// Packs the entries the way the service sends a list: each entry becomes its own record, then the
// records are joined into one blob in the given order. The checks are EXPECT and not ASSERT
// because a fatal assertion needs a function that returns void.
std::vector<uint8_t> ListBlob(const std::vector<Endpoint>& entries) {
  std::vector<std::vector<uint8_t>> records;
  for (const Endpoint& entry : entries) {
    std::vector<uint8_t> record;
    EXPECT_TRUE(endpoint::SerializeEndpointBlob(*entry.record(), &record));
    records.push_back(std::move(record));
  }
  std::vector<uint8_t> blob;
  EXPECT_TRUE(endpoint::BuildEndpointListBlob(records, &blob));
  return blob;
}

// Looks for the key of the list itself, so a leftover list is noticed even when it holds no
// entries.
bool ListExists(const char* name) {
  const ConfigKey key(ConfigKey::kCurrentUser,
                      (std::string(config::kKeyEndpoints) + "\\" + name).c_str(), true, false);
  return key.IsValid();
}

// Starts each test on a connected session whose link is up, with the recordings empty. Outcome
// feeds a message through the session and gives the code it led to, and Property turns a look-up
// into text, so a test can compare both with plain values.
class ServerPropertiesTest : public SessionTest {
 protected:
  // The order matters: the session has to be connected before the alive report can bring its link
  // up, and the recordings are cleared last so that the traffic of the start does not count in a
  // test.
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    session_->PostStatus(kResultAlive, 0);
    host_.Clear();
    transport_.Clear();
  }

  // Sends one request to the session's own endpoint name and returns the code it ended with. An
  // empty source stands for the current home broker, read at the time of the call, so it follows a
  // redirect made earlier in the same test.
  uint32_t Outcome(const std::vector<uint8_t>& body, const std::string& source = "",
                   const std::string& service = kServiceNetConfig) {
    session_->PostStatus(kMarkerCode, 0);
    // Removes the marker's own post, so the host afterwards holds just what the message caused.
    // PushedListsAndRedirects counts those words.
    host_.Clear();
    const std::string from = source.empty() ? session_->server().home_broker : source;
    auto made = MakeEnvelope(kEnvelopeKindRequest, from, session_->endpoint_name(), service, body);
    session_->Dispatch(kMsgNetConfig, made->view);
    return session_->last_code() != kMarkerCode ? session_->last_code() : kDropped;
  }

  // Returns the value, or the error code in angle brackets, such as "<-2>" for a name that is not
  // held.
  std::string Property(const char* name) {
    char value[KX_PROPERTY_BYTES];
    // The filler makes a missing terminator visible: without one, the text would come back with a
    // tail of x characters.
    std::memset(value, 'x', sizeof value);
    const int result = session_->GetProperty(name, value);
    return result == 0 ? std::string(value) : "<" + std::to_string(result) + ">";
  }

  // Builds a body with the method first and a single property after it.
  std::vector<uint8_t> Props(const std::string& method_value, const std::string& key,
                             const std::string& value) {
    return Body({{kKeyMethod, method_value}, {key.c_str(), value}});
  }
};

// The cases share one session and run in order, so what an earlier case stored is still there for
// the later ones and for the checks after the loop.
TEST_F(ServerPropertiesTest, HandlerMethods) {
  const std::vector<uint8_t> blob = ListBlob({Direct("127.0.0.1", 6001)});
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string source;
    uint32_t code;
  };
  // A redirect that lacks a list, or whose name has no broker number, ends with code 0, while an
  // unknown or absent method has a code of its own. A message from a stranger ends with no code at
  // all.
  const Case cases[] = {
      {"ConfigurationUpdated", Body({{kKeyMethod, std::string("ConfigurationUpdated")}}), "",
       kResultConfigurationHandled},
      {"SetProps", Props("SetProps", "skin_url", "http://127.0.0.1/skin"), "",
       KXE_SERVER_PROPERTIES},
      {"setprops any case", Props("setprops", "lang_url", "http://127.0.0.1/lang"), "",
       KXE_SERVER_PROPERTIES},
      {"SetProps from a stranger", Props("SetProps", "skin_url", "http://evil/"), "TEST:9",
       kDropped},
      {"UpdateConfiguration",
       Body({{kKeyMethod, std::string("UpdateConfiguration")},
             {"Name", std::string("TEST:2")},
             {"EpConfig", blob}}),
       "", kResultConfigurationHandled},
      {"RedirectTo without a list",
       Body({{kKeyMethod, std::string("RedirectTo")}, {"Name", std::string("ABCD:1")}}), "", 0},
      {"RedirectTo with a bad name",
       Body({{kKeyMethod, std::string("RedirectTo")},
             {"Name", std::string("ABCD")},
             {"EpConfig", blob}}),
       "", 0},
      {"unknown", Body({{kKeyMethod, std::string("Whatever")}}), "", KXE_UNKNOWN_METHOD},
      {"no Method", Body({{"Name", std::string("x")}}), "", KXE_UNKNOWN_METHOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.body, c.source), c.code);
  }
  // The last good "SetProps" is what is held: the stranger changed nothing.
  EXPECT_EQ(Property("lang_url"), "http://127.0.0.1/lang");
  // "SetProps" replaces the whole set and does not merge: the second message held just "lang_url",
  // so the "skin_url" of the first one is gone.
  EXPECT_EQ(Property("skin_url"), "<-2>");
  EXPECT_EQ(Routes("TEST:2"), (std::vector<std::string>{"127.0.0.1:6001"}));
  // Neither of the refused redirects, which named "ABCD:1" and "ABCD", moved the session to
  // another server.
  EXPECT_EQ(session_->server().code, "TEST");
}

TEST_F(ServerPropertiesTest, PropertyLookUps) {
  // The two-byte character stands at the very end, where a plain cut by bytes could split it and
  // leave broken UTF-8.
  const std::string long_value = std::string(258, 'a') + "\xC3\xA9";  // 260 bytes
  ASSERT_EQ(Outcome(Body({{kKeyMethod, std::string("SetProps")},
                          {"authentication_method", std::string("1")},
                          {"long", long_value},
                          {"count", 3}})),
            static_cast<uint32_t>(KXE_SERVER_PROPERTIES));
  EXPECT_EQ(Property("authentication_method"), "1");
  // Cut before the character that does not fit whole.
  EXPECT_EQ(Property("long"), std::string(258, 'a'));
  EXPECT_EQ(Property("count"), "<-2>");  // not a text
  EXPECT_EQ(Property("missing"), "<-2>");
  char value[KX_PROPERTY_BYTES];
  // A null name or buffer gives -1, apart from the -2 of a property that is absent or not a text.
  EXPECT_EQ(session_->GetProperty(nullptr, value), -1);
  EXPECT_EQ(session_->GetProperty("long", nullptr), -1);
}

// Follows the properties through the link's ups and downs: the request goes out when the link
// comes up and none are held, and stays away while some are. What clears them is a change of
// server, not a reconnect.
TEST_F(ServerPropertiesTest, AskedForWhileNoneHeldAndKeptForTheSameServer) {
  // Asked for when the link comes up (the fixture brought it up once).
  session_->PostStatus(KXE_NOANSWER, 0);
  session_->PostStatus(KXE_NOANSWER, 0);  // down
  transport_.Clear();
  // This counts as coming up because the two unanswered reports took the link down first. An alive
  // report on a link that is already up would not show whether the request is tied to the change.
  session_->PostStatus(kResultAlive, 0);  // up again
  auto asked = transport_.SentWithMethod(kMethodGetAppProps);
  // Fatal on a wrong count, since the first element is read right after.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].service, kServiceNetConfig);
  EXPECT_EQ(asked[0].destination, "TEST:1");
  EXPECT_EQ(asked[0].tag, "");
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(asked[0].body));
  // The request must carry a "Name" entry; its value is not checked here.
  ASSERT_NE(body.GetString("Name"), nullptr);

  ASSERT_EQ(Outcome(Props("SetProps", "authentication_method", "1")),
            static_cast<uint32_t>(KXE_SERVER_PROPERTIES));
  session_->PostStatus(KXE_NOANSWER, 0);
  session_->PostStatus(KXE_NOANSWER, 0);
  transport_.Clear();
  session_->PostStatus(kResultAlive, 0);
  // The same down and up as before, but now a property is held, so nothing is asked.
  EXPECT_TRUE(transport_.SentWithMethod(kMethodGetAppProps).empty());

  // A reconnect to a broker of the same server keeps them; another server clears them.
  ASSERT_EQ(SwitchTo("TEST:1"), 0);
  EXPECT_EQ(Property("authentication_method"), "1");
  EXPECT_TRUE(transport_.SentWithMethod(kMethodGetAppProps).empty());
  // From "TEST:1" to "ABCD:1" the server code changes, which empties the set. The switch to
  // "TEST:1" above kept the code and with it the set.
  ASSERT_EQ(SwitchTo("ABCD:1"), 0);
  EXPECT_EQ(Property("authentication_method"), "<-2>");
  // Cleared after the switch, so the single request counted below comes from the link coming up
  // and not from connecting.
  transport_.Clear();
  session_->PostStatus(kResultAlive, 0);
  EXPECT_EQ(transport_.SentWithMethod(kMethodGetAppProps).size(), 1u);
}

// Storing a pushed list: how it is merged with the stored order, when the update time is written,
// and that a refused list leaves the stored one as it was.
TEST_F(ServerPropertiesTest, StoreEpConfig) {
  AddBroker("TEST:2", 7002, 5);  // its one way: 127.0.0.1:7002
  const std::vector<uint8_t> fresh =
      ListBlob({Direct("127.0.0.3", 7003), Direct("127.0.0.1", 7002), Direct("127.0.0.4", 7004)});
  // The first stored entry stays first when the new list holds it.
  EXPECT_TRUE(session_->StoreEpConfig("TEST:2", fresh));
  // Stored was 7002 and the new list is 7003, 7002, 7004. The old first entry moves to the front
  // and the other two keep their new order, which gives 7002, 7003, 7004.
  EXPECT_EQ(Routes("TEST:2"),
            (std::vector<std::string>{"127.0.0.1:7002", "127.0.0.3:7003", "127.0.0.4:7004"}));
  // The scratch list must not stay behind, neither after a success nor after the refusals below.
  EXPECT_FALSE(ListExists(kScratchEndpointList));
  const std::string servers = std::string(config::kKeyServers) + "\\TEST\\";
  // The broker was added with an update time of 5, so a value this large shows that storing the
  // list wrote a new one.
  EXPECT_GT(ReadNumber((servers + "TEST:2").c_str(), config::kLastUpdate), 1600000000);

  // Without the old first entry the new order stands; a list that is no server's gets no
  // "LastUpdate".
  EXPECT_TRUE(session_->StoreEpConfig("relay-7", ListBlob({Direct("127.0.0.5", 7005)})));
  EXPECT_EQ(Routes("relay-7"), (std::vector<std::string>{"127.0.0.5:7005"}));
  // Here -1 means that no such value is stored.
  EXPECT_EQ(ReadNumber((servers + "relay-7").c_str(), config::kLastUpdate), -1);

  // Empty or damaged blobs change nothing.
  std::vector<uint8_t> damaged = fresh;
  // One flipped bit in the first byte is enough for the list to be refused.
  damaged[0] ^= 0x01;
  // Loses its last three bytes, so the data ends too early.
  std::vector<uint8_t> cut(fresh.begin(), fresh.end() - 3);
  // After each refusal the routes are compared in full, order included, so a list that was partly
  // written or reordered would show.
  for (const auto& bad : {std::vector<uint8_t>{}, damaged, cut}) {
    EXPECT_FALSE(session_->StoreEpConfig("TEST:2", bad));
    EXPECT_EQ(Routes("TEST:2"),
              (std::vector<std::string>{"127.0.0.1:7002", "127.0.0.3:7003", "127.0.0.4:7004"}));
    EXPECT_FALSE(ListExists(kScratchEndpointList));
  }
  // The blob is good and the name alone causes the refusal: a backslash separates keys in a
  // registry path, so the name would reach into a sub key.
  EXPECT_FALSE(session_->StoreEpConfig("bad\\name", fresh));
}

// A pushed body is read in order, and each list belongs to the name before it. The first half
// checks this pairing for an update, the second that a redirect moves the session just when its
// list is sound.
TEST_F(ServerPropertiesTest, PushedListsAndRedirects) {
  // The two lists differ in their port, so the stored routes tell which of them ended up under
  // which name.
  const std::vector<uint8_t> two = ListBlob({Direct("127.0.0.1", 6002)});
  const std::vector<uint8_t> three = ListBlob({Direct("127.0.0.1", 6003)});
  // From "CLUSTER": both stored, the server list read again with them.
  ASSERT_EQ(Outcome(Body({{kKeyMethod, std::string("UpdateConfiguration")},
                          {"EpConfig", three},  // before any name: skipped
                          {"Name", std::string("TEST:2")},
                          {"EpConfig", two},
                          {"Name", std::string("bad\\name")},
                          {"EpConfig", three},  // after a refused name: skipped
                          {"Name", std::string("TEST:3")},
                          {"EpConfig", three}}),
                    "", kServiceCluster),
            kResultConfigurationHandled);
  // Port 6002 and not 6003 shows that the list after the refused name was not given to "TEST:2",
  // the last good name before it.
  EXPECT_EQ(Routes("TEST:2"), (std::vector<std::string>{"127.0.0.1:6002"}));
  EXPECT_EQ(Routes("TEST:3"), (std::vector<std::string>{"127.0.0.1:6003"}));
  EXPECT_TRUE(session_->server().brokers.Contains("TEST:2"));
  EXPECT_TRUE(session_->server().brokers.Contains("TEST:3"));

  // A damaged redirect changes nothing.
  std::vector<uint8_t> damaged = two;
  // The damage is in the list alone; the name is a good one, so the refusal comes from checking
  // the blob.
  damaged[5] ^= 0x40;
  const std::string before = session_->endpoint_name();
  EXPECT_EQ(Outcome(Body({{kKeyMethod, std::string("RedirectTo")},
                          {"Name", std::string("TEST:4")},
                          {"EpConfig", damaged}})),
            0u);
  // The session still has its old home broker, and the next check shows that nothing was stored
  // for the new one either.
  EXPECT_EQ(session_->server().home_broker, "TEST:1");
  EXPECT_TRUE(Routes("TEST:4").empty());
  EXPECT_EQ(host_.Words().size(), 1u);  // the bare word
  // A good one moves to that broker and reconnects.
  const int starts = transport_.StartCount();
  EXPECT_EQ(Outcome(Body({{kKeyMethod, std::string("RedirectTo")},
                          {"Name", std::string("TEST:4")},
                          {"EpConfig", two}})),
            kResultConfigurationHandled);
  EXPECT_EQ(session_->server().code, "TEST");
  EXPECT_EQ(session_->server().home_broker, "TEST:4");
  EXPECT_EQ(Routes("TEST:4"), (std::vector<std::string>{"127.0.0.1:6002"}));
  // Exactly one more start: the redirect reconnects once.
  EXPECT_EQ(transport_.StartCount(), starts + 1);
}

// The value the system's converter gives for Windows-1252 bytes.
std::string SystemIconvUtf8(const std::string& cp1252) {
  // Collects the bytes as octal escapes, so quotes, percent signs and control bytes in the input
  // cannot upset the shell or the format of printf.
  std::string hex;
  for (const unsigned char c : cp1252) {
    // Room for the backslash, three octal digits and the terminator: 0xE9 becomes \351. The loop
    // takes the bytes as unsigned, since a negative char would print far more digits.
    char piece[6];
    std::snprintf(piece, sizeof piece, "\\%03o", c);
    hex += piece;
  }
  const std::string command = "printf '" + hex + "' | iconv -f CP1252 -t UTF-8";
  std::string out;
  // When the pipe cannot be opened or the converter is missing, the result stays empty, which the
  // caller's first check on the e acute catches.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// Properties of the own endpoint are sent to the home broker once the name is registered. The test
// covers the temporary name, the conversion of values to UTF-8, and the command form of the same
// call.
TEST_F(ServerPropertiesTest, EndpointPropertiesSent) {
  // Nothing while the own name is temporary.
  ASSERT_TRUE(IsTemporaryName(session_->endpoint_name()));
  // The call answers 0 although nothing is sent, so the return value does not tell whether a
  // message left. That is why the cases below count messages.
  EXPECT_EQ(session_->SetProps("Audio Capture", "mic"), 0);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodSetProps).empty());

  // A registered name.
  {
    // Loading with a given name and key stores both in the configuration. The session's own state
    // is not touched, so it takes the name over at the next switch.
    ServerState state;
    state.key = "K3Y-0123456789";
    std::string name = "TEST:500";
    std::string id = kServerId;
    LoadServerConfig(state, name, &id, random_);
  }
  ASSERT_EQ(SwitchTo(), 0);
  ASSERT_EQ(session_->endpoint_name(), "TEST:500");
  transport_.Clear();

  const std::string e_acute = SystemIconvUtf8("\xE9");
  // Checks the converter against a known result before its output serves as an expected value.
  ASSERT_EQ(e_acute, "\xC3\xA9");
  struct Case {
    const char* name;
    const char* value;
    bool sent;
    std::string expected;  // "-": no "EpProperty"
  };
  // A value that is valid UTF-8 goes out unchanged, and other bytes are read as Windows-1252. The
  // byte 0x81 has no character there and becomes U+FFFD, which is EF BF BD. An empty value is
  // still sent, without its entry, while an empty name or a null value sends nothing.
  const Case cases[] = {
      {"Network Info", "Type:      DSL\n", true, "Type:      DSL\n"},
      {"UTF-8 as it is", "Caf\xC3\xA9 \xE2\x98\x83", true, "Caf\xC3\xA9 \xE2\x98\x83"},
      {"Windows-1252", "Caf\xE9 \x80", true, "Caf" + e_acute + " " + SystemIconvUtf8("\x80")},
      {"undefined byte", "a\x81z", true, "a\xEF\xBF\xBDz"},
      {"empty value", "", true, "-"},
      {"", "x", false, ""},
      {"null value", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.Clear();
    EXPECT_EQ(session_->SetProps(c.name, c.value), 0);
    const auto sent = transport_.SentWithMethod(kMethodSetProps);
    // Fatal on a wrong count, because the checks below read the first message.
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(sent[0].service, kServiceNetConfig);
    EXPECT_EQ(sent[0].destination, "TEST:1");
    MessageContainer body;
    ASSERT_TRUE(body.Deserialize(sent[0].body));
    EXPECT_STREQ(body.GetString("EpPropertyName"), c.name);
    const char* value = body.GetString("EpProperty");
    // An absent entry is turned into "-", which keeps it apart from an entry that is present but
    // empty.
    EXPECT_EQ(value != nullptr ? std::string(value) : "-", c.expected);
  }
  // In Windows-1252 the byte 0x80 is the euro sign, U+20AC. This pins the converter's answer that
  // the table above relied on.
  EXPECT_EQ(SystemIconvUtf8("\x80"), "\xE2\x82\xAC");

  // Through the node command: [name, value]; anything else answers 1.
  transport_.Clear();
  kx::Variant pair =
      kx::Variant::Array({kx::Variant::Bstr("Hardware Config"), kx::Variant::Bstr("x")});
  kx::Variant one = kx::Variant::Array({kx::Variant::Bstr("Hardware Config")});
  kx::Variant text = kx::Variant::Bstr("Hardware Config");
  // The pair is well formed, so it is the get operation that is refused here. The next three use
  // the right operation with a value that is too short, not an array, or null.
  EXPECT_EQ(session_->OnCommand(kOpGet, "Property", &pair), kNodeUnknownCommand);
  EXPECT_EQ(session_->OnCommand(kOpSet, "Property", &one), kNodeUnknownCommand);
  EXPECT_EQ(session_->OnCommand(kOpSet, "Property", &text), kNodeUnknownCommand);
  EXPECT_EQ(session_->OnCommand(kOpSet, "Property", nullptr), kNodeUnknownCommand);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodSetProps).empty());
}

// When the link comes up, a registered endpoint reports its devices and its network in a fixed
// order. A conference report follows on request as one more property.
TEST_F(ServerPropertiesTest, LinkUpReportsAndLastConference) {
  {
    ServerState state;
    state.key = "K3Y-0123456789";
    std::string name = "TEST:500";
    std::string id = kServerId;
    LoadServerConfig(state, name, &id, random_);
  }
  // Two device names are stored before the link comes up, and "Hardware Config" then has a line
  // for just these two.
  WriteText(config::kKeyClient, config::kCaptureVideoName, "Cam");
  WriteText(config::kKeyClient, config::kRenderAudioName, "Speakers");
  ASSERT_EQ(SwitchTo(), 0);
  transport_.Clear();
  session_->PostStatus(kResultAlive, 0);  // the link comes up
  // The vector keeps the order of sending, which the map, sorted by name, would lose.
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (const auto& sent : transport_.SentWithMethod(kMethodSetProps)) {
    MessageContainer body;
    ASSERT_TRUE(body.Deserialize(sent.body));
    names.emplace_back(body.GetString("EpPropertyName"));
    const char* value = body.GetString("EpProperty");
    values[names.back()] = value != nullptr ? value : "-";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Audio Capture", "Audio Render", "Video Capture",
                                             "Direct X", "Network Info", "Hardware Config"}));
  EXPECT_EQ(values["Audio Capture"], "-");  // no device lists handed down here
  // The broker is the current home broker, and host, port and protocol are those of its stored
  // route.
  EXPECT_EQ(values["Network Info"],
            "Type:      I dont know\nBroker:    TEST:1\nHost:      127.0.0.1\nPort:      5050\n"
            "Protocol:  TCP\n");
  EXPECT_EQ(values["Hardware Config"], "Video Capture:   Cam\nAudio Render:    Speakers\n");
  // Only when the link comes up.
  transport_.Clear();
  // The link is already up, so a second alive report sends no properties again.
  session_->PostStatus(kResultAlive, 0);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodSetProps).empty());

  session_->ReportLastConference(1048576, 524288, 61000);
  const auto last = transport_.SentWithMethod(kMethodSetProps);
  ASSERT_EQ(last.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(last[0].body));
  EXPECT_STREQ(body.GetString("EpPropertyName"), "Last Conf");
  // The byte counts divided by 1024 give 1024 and 512 kB. The rates match 8192 and 4096 kbit
  // divided by 62, one more than the 61 seconds; dividing by 61 would give 134 and 67. The 61000
  // milliseconds show as 00:01:01.
  EXPECT_EQ(std::string(body.GetString("EpProperty")),
            " Name        \n Bytes   s/r  1024/512   kB\n Bitrate s/r   132/66    kbit\n"
            " Duration    00:01:01");
}

}  // namespace
}  // namespace morvelta::testing
