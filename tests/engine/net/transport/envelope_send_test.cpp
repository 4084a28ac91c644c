// TransportMessage::Send hands only requests built here to a running transport: a received or
// returned message is not sent on, and keeps its envelope.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "engine/net/core/net_core.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_message.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta {
namespace {

// Starts the net core and the transport as endpoint "SEND:1" for each test, so that Send has a
// running transport and a refusal can only come from the message itself. Received messages are
// made by posting a copy of a built message's bytes and wrapping the result in a new
// TransportMessage. A successful Send empties the message, so ids and bytes are read before it.
class EnvelopeSendTest : public testing::ConfigStoreTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because its dir_ is used for the run-time folder. The variable
    // has to be set before NetInitialize.
    ConfigStoreTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ASSERT_TRUE(NetInitialize("SEND:1"));
    ASSERT_TRUE(TransportStart());
  }
  void TearDown() override {
    // Undoes SetUp in reverse, the transport before the net core. GoogleTest calls TearDown even
    // when an assertion in SetUp failed, so these calls can also meet a start that was only half
    // done.
    TransportStop();
    NetShutdown();
    NetCloseTransportLog();
    ConfigStoreTest::TearDown();
  }
};

TEST_F(EnvelopeSendTest, OnlyARequestBuiltHereIsSent) {
  const std::vector<uint8_t> body = {1, 2, 3};
  TransportMessage built("SVC", "tag", "PEER:1", "SVC", 1000, body);
  ASSERT_TRUE(built.IsValid());
  // The source is not an argument; it is the name given to NetInitialize.
  EXPECT_EQ(built.GetSourceEndpoint(), "SEND:1");
  EXPECT_FALSE(built.IsReceived());
  // Copied now, since built gives up its envelope when it is sent at the end.
  std::vector<uint8_t> copy(built.bytes().begin(), built.bytes().end());

  struct Case {
    const char* name;
    bool returned;
  };
  for (const Case c : {Case{"received", false}, Case{"received and returned", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = copy;
    if (c.returned) SetEnvelopeReturned(bytes);
    kx::Message posted = MakeEnvelopeMessage(0x8000, bytes);
    TransportMessage received(posted);
    ASSERT_TRUE(received.IsValid());
    EXPECT_TRUE(received.IsReceived());
    EXPECT_EQ(received.Send(), 0u);
    EXPECT_TRUE(received.IsValid());
  }

  // Built here but returned: not a request any more.
  TransportMessage returned("SVC", "", "PEER:1", "SVC", 1000, body);
  SetEnvelopeReturned(returned.mutable_bytes());
  EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
  EXPECT_EQ(returned.Send(), 0u);
  EXPECT_TRUE(returned.IsValid());

  // After the send the message no longer holds an envelope to read the id from.
  const uint32_t id = built.GetMessageId();
  EXPECT_EQ(built.Send(), id);
  EXPECT_FALSE(built.IsValid());
  // Nothing left to send.
  EXPECT_EQ(built.Send(), 0u);
}

TEST_F(EnvelopeSendTest, ARebuiltMessageGetsANewId) {
  const std::vector<uint8_t> body = {9};
  TransportMessage message("SVC", "", "PEER:1", "SVC", 1000, body);
  const uint32_t first = message.GetMessageId();
  ASSERT_TRUE(message.Build("SVC", "", "PEER:2", "OTHER", 500, body));
  EXPECT_NE(message.GetMessageId(), first);
  EXPECT_EQ(message.GetDestinationEndpoint(), "PEER:2");
  // An empty body is refused, and the envelope of the previous Build stays in place.
  EXPECT_FALSE(message.Build("SVC", "", "PEER:2", "OTHER", 500, {}));
  EXPECT_EQ(message.GetDestinationService(), "OTHER");
}

}  // namespace
}  // namespace morvelta
