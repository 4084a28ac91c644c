#pragma once

// A session on a fake transport, a hand-driven clock and a seeded random source, in a store
// of its own, with a host window that records what it is posted. Tests drive the session's
// operations on their own thread (no session thread runs) unless they start it.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/core/node/engine_node.h"
#include "engine/session/broker_session.h"
#include "engine/session/incoming_envelope.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/message.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/core/servers/server_store_fixture.h"
#include "tests/engine/session/fake_transport.h"

namespace morvelta::testing {

// A host window that keeps every post.
class RecordingHost {
 public:
  struct Post {
    uint32_t msg = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
  };

  RecordingHost() : window_{&RecordingHost::OnPost, this} {}
  const KXWindow* window() const { return &window_; }

  std::vector<Post> Posts() const;
  // The wParam of every WM_KX_EVENT, in order.
  std::vector<uint32_t> Words() const;
  void Clear();
  // Runs on every post (on the posting thread) after it was recorded.
  void SetReaction(std::function<void(const Post&)> reaction);

 private:
  static void OnPost(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam);

  KXWindow window_;
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
  std::function<void(const Post&)> reaction_;
};

// The id of the envelopes tests make unless they name one.
inline constexpr uint32_t kTestMessageId = 77;

// One entry of a message body.
using BodyValue = std::variant<int32_t, bool, std::string, std::vector<uint8_t>>;
struct BodyEntry {
  const char* name;
  BodyValue value;
};
std::vector<uint8_t> Body(const std::vector<BodyEntry>& entries);

// A held envelope and the view the dispatch takes of it.
struct TestEnvelope {
  TransportEnvelope envelope;
  IncomingEnvelope view;
};
// kind 1 request, 2 reply, 3 returned (the own request coming back); any other kind gives a
// view of that kind over a request.
std::unique_ptr<TestEnvelope> MakeEnvelope(int kind, const std::string& source,
                                           const std::string& destination,
                                           const std::string& service,
                                           const std::vector<uint8_t>& body,
                                           uint32_t message_id = kTestMessageId);
// The thread message the transport would post for it (kind 0: no envelope).
kx::Message MakeEnvelopeMessage(uint32_t message_number, int kind, const std::string& source,
                                const std::string& destination, const std::string& service,
                                const std::vector<uint8_t>& body);

class SessionTest : public ServerStoreTest {
 protected:
  static constexpr char kServerId[] = "TEST:1";

  void SetUp() override;
  void TearDown() override;

  // The session under a root "Client" node, prepared as Start would (no thread).
  void MakeSession();
  // A broker of the server code stored with one way in and its "LastUpdate".
  void AddBroker(const std::string& name, uint16_t port, int32_t last_update);
  // A current server with one way in, then the switch to it; the switch's result.
  int SwitchTo(const char* server_id = kServerId);
  // A reply from the home broker (or `source`) delivered to the dispatch.
  void Deliver(uint32_t message_number, int kind, const std::vector<uint8_t>& body,
               const std::string& service, const std::string& source = "",
               uint32_t message_id = kTestMessageId);
  // A "UserLoggedin" from the home broker with these entries after its "Method", replying to
  // the request of `message_id`.
  void DeliverLoginAnswer(const std::vector<BodyEntry>& entries,
                          uint32_t message_id = kTestMessageId);

  std::string machine_id_path_;
  kx::ManualClock clock_{1000};
  kx::SeededRandom random_{7};
  FakeTransport transport_;
  RecordingHost host_;
  std::unique_ptr<EngineNode> root_;
  std::unique_ptr<BrokerSession> session_;
};

}  // namespace morvelta::testing
