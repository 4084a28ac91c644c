#pragma once

// Stream channels against the own net core on loopback: a private store and listen port per
// test (see NetCoreTest), the stream acceptor registered, and connect entries that lead the own
// endpoint name (and a broker name) to 127.0.0.1. Helpers that send and receive frames within
// a time limit, as the sender and the receive threads do.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "engine/net/stream/stream_acceptor.h"
#include "engine/net/stream/stream_connect_threads.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_timings.h"
#include "platform/sys/wait_any.h"
#include "tests/engine/net/core/net_core_fixture.h"
#include "tests/engine/net/stream/raw_connection.h"

namespace morvelta::testing {

// A peer played by the test: "alice" of "conf1" on endpoint "PEER:9", talking to "bob".
inline constexpr char kConference[] = "conf1";
inline constexpr char kPeerUser[] = "alice";
inline constexpr char kOwnUser[] = "bob";
inline constexpr char kPeerEndpoint[] = "PEER:9";

inline constexpr uint8_t kSessionTracks[] = {1, 2, 255};
inline constexpr uint8_t kGroupTracks[] = {255, 1, 2, 5};
inline constexpr uint32_t kTimeoutMs = 2000;
inline constexpr int kPatienceMs = 5000;

// The hello of the played peer's channel: kind 0 for its SendChannel, 1 for its ReceiveChannel.
inline std::vector<uint8_t> PeerHello(uint8_t kind, std::vector<uint8_t> tracks = {1, 2, 255}) {
  return HelloBytes(kind, kConference, kPeerUser, kOwnUser, kPeerEndpoint, std::move(tracks));
}

// True once `done` holds, looking every few milliseconds, within `timeout_ms`.
inline bool Eventually(const std::function<bool()>& done, int timeout_ms = kPatienceMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// As a receive thread reads: waits on the channel's handle, then Receive with budget 0. The
// answer of the first call that is not -2, or -2 when the time ran out.
inline int AwaitFrame(ReceiveChannel& channel, std::vector<uint8_t>& payload, uint8_t& track,
                      int timeout_ms = kPatienceMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  payload.assign(kMaxStreamPayloadBytes + 100, 0);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kSocketPending;
    const kx::WaitHandle handle = channel.GetWaitHandle();
    kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr,
                static_cast<uint32_t>(left.count()));
    uint32_t budget_ms = 0;
    const int got =
        channel.Receive(payload.data(), static_cast<int>(payload.size()), &track, &budget_ms);
    if (got == kSocketPending) continue;
    payload.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return got;
  }
}

// As the sender writes: tries again on -2 (50 ms a try) until the time runs out.
inline int SendFrame(SendChannel& channel, const std::vector<uint8_t>& payload, uint8_t track,
                     int timeout_ms = kPatienceMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t budget_ms = 50;
    const int sent =
        channel.Send(payload.data(), static_cast<int>(payload.size()), track, &budget_ms);
    if (sent != kSocketPending || std::chrono::steady_clock::now() >= deadline) return sent;
  }
}

class StreamChannelTest : public NetCoreTest {
 protected:
  void SetUp() override {
    NetCoreTest::SetUp();
    SetStreamTimings(StreamTimings{});
  }

  void TearDown() override {
    // Connect threads of reset channels end on their own; none may outlive the test's store.
    EXPECT_TRUE(Eventually([] { return StreamConnectThreadCount() == 0; }, 25000));
    SetStreamTimings(StreamTimings{});
    NetCoreTest::TearDown();
  }

  // Listening on 127.0.0.1:port_ with the stream acceptor, and the own name reachable there.
  void StartStreams() {
    StartEngine();
    ASSERT_GT(RegisterStreamHandshake(), 0);
    AddConnectEntry(kOwnName, port_);
  }

  static void AddConnectEntry(const char* name, uint16_t port) {
    EndpointList list(name, ConfigKey::kCurrentUser);
    ASSERT_GT(list.AddConnect(Endpoint("127.0.0.1", port, "Tcp", nullptr, 0, nullptr, nullptr, 0,
                                       nullptr, 0, nullptr, nullptr)),
              0);
  }
};

}  // namespace morvelta::testing
