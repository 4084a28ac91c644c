// Feeds the session's dispatch what its thread messages could carry: any of its message
// numbers, any envelope kind, a source among the brokers it knows, a peer of a slot and a
// stranger, and any body. One session lives across inputs on a fake transport and a
// hand-driven clock, with ticks in between, as a long-running session would see a hostile
// broker. Whatever came in, the texts the session keeps stay bounded and its counters sane.
//
// Input: [message][kind][source][clock step][body...]; bit 1 of the clock step makes a
// "NET_CONFIG" envelope come from "CLUSTER", bit 2 makes it come over a link its sender opened
// to this engine.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/servers/server_list.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/session/broker_session.h"
#include "engine/session/peer_connection_table.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/session/fake_channel_factory.h"
#include "tests/engine/session/fake_transport.h"

namespace {

using morvelta::BrokerSession;
using morvelta::IncomingEnvelope;

constexpr uint32_t kMessages[] = {0x8002, 0x8003, 0x8004, 0x8005, 0x8006,
                                  0x8007, 0x8008, 0x8009, 0x0416, 0x8001};
constexpr const char* kServices[] = {"LOGIN",      "ENDPOINT_REG", "CONFERENCE", "USER_PRESENCE",
                                     "NET_CONFIG", "PING",         "CHAT",       "CLIENT",
                                     "",           "LOGIN"};
constexpr const char* kSources[] = {"FUZZ:1", "FUZZ:2", "CONF:3", "peer-endpoint", "stranger", ""};
constexpr size_t kHeaderBytes = 4;

struct World {
  kx::ManualClock clock{0xFFFF0000};  // just before the tick wraps
  kx::SeededRandom random{3};
  morvelta::testing::FakeTransport transport;
  // Media connects fail at once: no network, no wait.
  morvelta::testing::FakeChannelFactory channels;
  std::unique_ptr<morvelta::EngineNode> root;
  std::unique_ptr<BrokerSession> session;
};

World& TheWorld() {
  static World* world = [] {
    char pattern[] = "/tmp/kx-fuzz-session-XXXXXX";
    const std::string dir = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    ::setenv("MORVELTA_HKCU_DB", (dir + "/hkcu.sqlite").c_str(), 1);
    ::setenv("MORVELTA_HKLM_DB", (dir + "/hklm.sqlite").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("MORVELTA_MACHINE_ID_FILE", (dir + "/no-machine-id").c_str(), 1);
    auto* made = new World;
    made->root = std::make_unique<morvelta::EngineNode>("Client", nullptr, nullptr, true);
    made->session = std::make_unique<BrokerSession>(made->root.get(), made->transport, made->clock,
                                                    made->random);
    using Side = morvelta::testing::FakeChannelFactory::Side;
    using Reaction = morvelta::testing::FakeChannelFactory::Reaction;
    made->channels.SetReaction(Side::kSend, Reaction::kDrop);
    made->channels.SetReaction(Side::kReceive, Reaction::kDrop);
    made->session->SetChannelFactory(made->channels);
    made->session->PrepareStart(nullptr, "");
    morvelta::SetServer("FUZZ:2", "127.0.0.1", "5050");
    morvelta::SetServer("FUZZ:1", "127.0.0.1", "5050");
    made->session->SwitchServer("FUZZ:1");
    made->session->slot(morvelta::kOwnCallSlot).conference_name = "room@CONF:3";
    made->session->slot(morvelta::kOwnCallSlot).trusted_broker = "CONF:3";
    made->session->slot(morvelta::kInvitedSlot).endpoint_name = "peer-endpoint";
    // The own call is invited, so a broker may name its peer and the peer then speak.
    made->session->slot(morvelta::kOwnCallSlot).state = 2;
    // A peer's addresses are never pinged from here: the first one counts as answered.
    made->session->set_peer_pinger(
        [](std::span<const morvelta::EndpointRecord> ways, const std::string&, uint32_t) {
          return std::vector<morvelta::EndpointRecord>(ways.begin(),
                                                       ways.begin() + (ways.empty() ? 0 : 1));
        });
    return made;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  World& world = TheWorld();
  BrokerSession& session = *world.session;
  const size_t which = data[0] % std::size(kMessages);
  const int kind = static_cast<int8_t>(data[1]);
  const char* source = kSources[data[2] % std::size(kSources)];
  const std::vector<uint8_t> body(data + kHeaderBytes, data + size);

  IncomingEnvelope envelope;
  envelope.kind = kind;
  envelope.source_endpoint =
      source[0] != '\0' ? std::string_view(source) : std::string_view(session.endpoint_name());
  // The brokers' list pushes come from "CLUSTER" as well.
  envelope.source_service = kMessages[which] == morvelta::kMsgNetConfig && (data[3] & 2) != 0
                                ? "CLUSTER"
                                : kServices[which];
  envelope.destination_endpoint = data[3] & 1 ? std::string_view(session.server().home_broker)
                                              : std::string_view(session.endpoint_name());
  envelope.destination_service = kServices[which];
  envelope.body = body;
  envelope.message_id = data[3];
  envelope.accepted_link = (data[3] & 4) != 0;
  const morvelta::PeerConnectionTable& peers = session.slot(morvelta::kOwnCallSlot).peers;
  const int32_t last_event = peers.last_event_id();
  session.Dispatch(kMessages[which], envelope);

  // The receivers take the participant events the body made (their streams fail at once);
  // slot 0 is their conference meanwhile.
  if (peers.last_event_id() != last_event) {
    const size_t current = session.current_slot();
    session.set_current_slot(morvelta::kOwnCallSlot);
    const int32_t id = peers.last_event_id();
    std::string name;
    if (session.PeekReceiverState(id, &name) != 0 && name.empty()) __builtin_trap();
    if (name.size() > morvelta::kMaxRecordTextBytes) __builtin_trap();
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<morvelta::ReceiveChannel> channel;
      uint32_t filter = 0;
      const int state = session.GetReceiverState(id, &name, &channel, &filter);
      if (state < -4 || state > 3 || (state == 1) != (channel != nullptr)) __builtin_trap();
      if (name.size() > morvelta::kMaxRecordTextBytes) __builtin_trap();
    }
    session.set_current_slot(current);
  }
  if (session.slot(morvelta::kOwnCallSlot).peers.pending_count() >
      morvelta::kMaxPendingParticipantEvents) {
    __builtin_trap();
  }

  // Time passes now and then: timers run out and the keep-alive goes.
  world.clock.Advance(std::chrono::milliseconds(uint32_t{data[3]} * 256));
  session.Tick();

  const morvelta::ConferenceRecord& own = session.own();
  for (const std::string* text : {&own.user_name, &own.display_name, &own.call_id}) {
    if (text->size() > morvelta::kMaxRecordTextBytes) __builtin_trap();
  }
  for (size_t index = 0; index < morvelta::kConferenceSlots; ++index) {
    const morvelta::ConferenceRecord& slot = session.slot(index);
    for (const std::string* text : {&slot.conference_name, &slot.user_name, &slot.call_id}) {
      if (text->size() > morvelta::kMaxRecordTextBytes) __builtin_trap();
    }
  }
  if (session.current_slot() >= morvelta::kConferenceSlots) __builtin_trap();
  // Every list reads as a bounded, terminated table.
  for (int kind = 0; kind <= morvelta::kLastUserList; ++kind) {
    const KXUserEntry* table = nullptr;
    session.GetLoggedUsersList(&table, kind);
    if (table == nullptr) __builtin_trap();
    size_t users = 0;
    while (table[users].user_name != nullptr) {
      if (++users > morvelta::kMaxListUsers) __builtin_trap();
    }
  }
  if (session.users().known_user_count() > morvelta::kMaxKnownUsers) __builtin_trap();
  if (session.no_answer_count() < 0 || session.lost_status_checks() < 0 ||
      session.servers_tried() < 0 ||
      session.timers().armed_count() > morvelta::kRequestTimerSlots) {
    __builtin_trap();
  }
  // The fake keeps what was sent; a long run must not grow without end.
  static uint64_t runs = 0;
  if (++runs % 1000 == 0) world.transport.Clear();
  return 0;
}
