// The bandwidth test end to end on loopback, against a scripted server registered as the
// server's connect entry: the event order of every mode, busy and refusing servers, listeners
// that stop the test, pacing, and a handle destroyed at every phase.

#include "engine/net/bandwidth/bandwidth_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/net/bandwidth/bandwidth_constants.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/bandwidth/bandwidth_fixture.h"
#include "tests/engine/net/bandwidth/scripted_bandwidth_server.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::BandwidthScript;
using testing::LoopbackEntry;
using testing::RecordingListener;
using testing::ScriptedBandwidthServer;
using testing::SeenEvent;
using testing::ServedConnection;

constexpr int kPacketBytes = 1280;
constexpr int kFrameBytes = kPacketBytes + 8;
constexpr double kPacedRate = 1280000.0;  // 1280 bytes every millisecond
constexpr milliseconds kServerWait(5000);

struct Outcome {
  int answer = kBwtAnswerRunning;
  BandwidthTestResult result{};
  milliseconds took{0};
};

class BandwidthTestTest : public testing::BandwidthTestFixture {
 protected:
  // Runs one test to its end (one second of packets).
  Outcome Run(int mode, RecordingListener& listener, int interval_ms = 1,
              const kx::Clock& clock = kx::SystemClock::Get()) {
    Outcome out;
    int slot = kBwtAnswerRunning;
    BandwidthTestRequest request;
    request.result_slot = &slot;
    request.server_name = testing::kBwtServerName;
    request.result = &out.result;
    request.listener = &listener;
    request.mode = mode;
    request.duration_s = 1;
    request.packet_bytes = kPacketBytes;
    request.interval_ms = interval_ms;
    const auto start = steady_clock::now();
    auto test = StartBandwidthTest(request, clock, testing::ShortBandwidthConfig());
    EXPECT_NE(test, nullptr);
    if (!test) return out;
    test->Join();
    out.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    out.answer = slot;
    EXPECT_EQ(test->answer(), slot);
    return out;
  }

  // Serves on loopback and stores the server as the one connect entry.
  void Serve(ScriptedBandwidthServer& server) {
    ASSERT_TRUE(server.Start());
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    AddEntry(LoopbackEntry(server.port()));
  }
};

BandwidthScript BusyFirst(int hellos) {
  BandwidthScript script;
  script.busy_first = hellos;
  return script;
}
BandwidthScript RefusingWith(int code) {
  BandwidthScript script;
  script.refuse_code = code;
  return script;
}
BandwidthScript NeverAnswering() {
  BandwidthScript script;
  script.no_reply = true;
  return script;
}
BandwidthScript WrongLengthAfter(int frames) {
  BandwidthScript script;
  script.wrong_length_after = frames;
  return script;
}
BandwidthScript SilentAfterReply() {
  BandwidthScript script;
  script.silent_after_reply = true;
  return script;
}
BandwidthScript BeforeReply(std::function<void()> action) {
  BandwidthScript script;
  script.before_reply = std::move(action);
  return script;
}

std::vector<int> ControlSteps() {
  return {kBwtEventConnecting, kBwtEventAttempt, kBwtEventConnected, kBwtEventHelloSending,
          kBwtEventHelloAccepted};
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Connections the test made: one for every event 3.
size_t Connections(const std::vector<SeenEvent>& events) {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const SeenEvent& e) {
    return e.event == kBwtEventConnected;
  }));
}

uint64_t BytesOf(const std::vector<ServedConnection>& served, uint8_t direction) {
  uint64_t bytes = 0;
  for (const ServedConnection& s : served) {
    if (s.hello.direction == direction) bytes += s.bytes;
  }
  return bytes;
}

TEST_F(BandwidthTestTest, EventsAndCountsOfEveryMode) {
  const std::vector<int> packets = {kBwtEventPacketsStart, kBwtEventFinished};
  struct Case {
    int mode;
    std::vector<int> steps;
    std::vector<long> directions;  // the arguments of events 1, 3, 5 and 6, in order
    int connections;
    int at_once;
  };
  const Case cases[] = {
      {kBwtModeUpward, Concat({ControlSteps(), packets}), {0, 0, 0, 0}, 1, 1},
      {kBwtModeDownward, Concat({ControlSteps(), packets}), {1, 1, 1, 1}, 1, 1},
      {kBwtModeBoth,
       Concat({ControlSteps(), ControlSteps(), packets}),
       {0, 0, 0, 0, 1, 1, 1, 1},
       2,
       2},
      {kBwtModeUpThenDown,
       Concat({ControlSteps(), packets, ControlSteps(), packets}),
       {0, 0, 0, 0, 1, 1, 1, 1},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptedBandwidthServer server;
    Serve(server);
    RecordingListener listener;
    const Outcome out = Run(c.mode, listener);
    EXPECT_EQ(out.answer, kBwtAnswerFinished);
    EXPECT_EQ(listener.Steps(), c.steps);

    std::vector<long> directions;
    std::vector<SeenEvent> samples;
    steady_clock::time_point packets_start{};
    for (const SeenEvent& e : listener.events()) {
      switch (e.event) {
        case kBwtEventConnecting:
        case kBwtEventConnected:
        case kBwtEventHelloSending:
        case kBwtEventHelloAccepted:
          directions.push_back(e.argument);
          break;
        case kBwtEventAttempt:
          EXPECT_EQ(e.argument, 1);
          EXPECT_EQ(e.host, "127.0.0.1");
          EXPECT_EQ(e.port, server.port());
          EXPECT_EQ(e.protocol, "Tcp");
          break;
        case kBwtEventPacketsStart:
          packets_start = e.at;
          break;
        case kBwtEventSample:
          EXPECT_TRUE(e.has_result);
          EXPECT_GE(e.at - (samples.empty() ? packets_start : samples.back().at),
                    milliseconds(240));
          samples.push_back(e);
          break;
        default:
          EXPECT_EQ(e.argument, 0) << e.event;
      }
    }
    EXPECT_EQ(directions, c.directions);
    // One second of packets, sampled every 250 ms, for each packet phase.
    const size_t phases = c.mode == kBwtModeUpThenDown ? 2 : 1;
    EXPECT_GE(samples.size(), 2 * phases);
    EXPECT_LE(samples.size(), 6 * phases);

    ASSERT_TRUE(server.WaitForEnded(static_cast<size_t>(c.connections), kServerWait));
    EXPECT_EQ(server.hellos(), c.connections);
    EXPECT_EQ(server.max_open_connections(), c.at_once);
    const std::vector<ServedConnection> served = server.Ended();
    for (const ServedConnection& s : served) {
      EXPECT_EQ(s.hello.duration_ms, 1000u);
      EXPECT_EQ(s.hello.packet_bytes, static_cast<uint32_t>(kPacketBytes));
      EXPECT_EQ(s.hello.interval_ms, 1u);
      EXPECT_EQ(s.hello.server, testing::kBwtServerName);
      EXPECT_TRUE(s.frames_sound);
      EXPECT_GT(s.frames, 100u);
    }
    if (c.mode == kBwtModeUpThenDown) {
      ASSERT_EQ(served.size(), 2u);
      EXPECT_EQ(served[0].hello.direction, kBandwidthClientSends);
      EXPECT_EQ(served[1].hello.direction, kBandwidthServerSends);
    }

    const BandwidthTestResult& r = out.result;
    const bool up = c.mode != kBwtModeDownward;
    const bool down = c.mode != kBwtModeUpward;
    EXPECT_EQ(r.bytes_sent, static_cast<double>(BytesOf(served, kBandwidthClientSends)));
    EXPECT_EQ(r.bytes_received, static_cast<double>(BytesOf(served, kBandwidthServerSends)));
    EXPECT_EQ(r.bytes_sent > 0, up);
    EXPECT_EQ(r.bytes_received > 0, down);
    EXPECT_EQ(r.send_rate > 0, up);
    EXPECT_EQ(r.receive_rate > 0, down);
    EXPECT_EQ(listener.send_delays() > 0, up);
    EXPECT_EQ(listener.receive_delays() > 0, down);
    EXPECT_LE(r.min_send_delay_ms, 0);
    EXPECT_LE(r.min_receive_delay_ms, 0);
    EXPECT_GE(r.max_send_delay_ms, 0);
    EXPECT_GE(r.max_receive_delay_ms, 0);
    // The last sample is what the record said then; the record itself is final.
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(samples.back().result.bytes_sent, r.bytes_sent);
    EXPECT_LE(samples.back().result.bytes_received, r.bytes_received);
  }
}

TEST_F(BandwidthTestTest, BusyServerGetsFiveHellosThenTheTestGivesUp) {
  ScriptedBandwidthServer server(BusyFirst(100));
  Serve(server);
  RecordingListener listener;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(server.WaitForEnded(kMaxBwtHelloAttempts, kServerWait));
  EXPECT_EQ(server.hellos(), kMaxBwtHelloAttempts);
  std::vector<int> expected = {kBwtEventConnecting};
  for (int i = 0; i < kMaxBwtHelloAttempts; ++i) {
    expected.insert(expected.end(), {kBwtEventAttempt, kBwtEventConnected, kBwtEventHelloSending,
                                     kBwtEventHelloRefused});
  }
  EXPECT_EQ(listener.Steps(), expected);
  long attempt = 0;
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventAttempt) {
      EXPECT_EQ(e.argument, ++attempt);
    } else if (e.event == kBwtEventHelloRefused) {
      EXPECT_EQ(e.argument, kBandwidthReplyBusy);
    }
  }
  EXPECT_EQ(attempt, kMaxBwtHelloAttempts);
}

TEST_F(BandwidthTestTest, BusyTwiceThenAcceptedRuns) {
  ScriptedBandwidthServer server(BusyFirst(2));
  Serve(server);
  RecordingListener listener;
  listener.refuse_event = kBwtEventHelloAccepted;
  const Outcome out = Run(kBwtModeDownward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerCancelled);
  EXPECT_TRUE(server.WaitForEnded(3, kServerWait));
  EXPECT_EQ(server.hellos(), 3);
  const std::vector<int> steps = listener.Steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), kBwtEventHelloRefused), 2);
  EXPECT_EQ(steps.back(), kBwtEventHelloAccepted);
}

TEST_F(BandwidthTestTest, RefusedHelloEndsAfterOneHello) {
  ScriptedBandwidthServer server(RefusingWith(2));
  Serve(server);
  RecordingListener listener;
  const Outcome out = Run(kBwtModeBoth, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(server.WaitForEnded(1, kServerWait));
  EXPECT_EQ(server.hellos(), 1);
  EXPECT_EQ(listener.Steps(),
            (std::vector<int>{kBwtEventConnecting, kBwtEventAttempt, kBwtEventConnected,
                              kBwtEventHelloSending, kBwtEventHelloRefused}));
  EXPECT_EQ(listener.events().back().argument, 2);
}

TEST_F(BandwidthTestTest, UnansweredHellosReportResultZeroAndGiveUp) {
  ScriptedBandwidthServer server(NeverAnswering());
  Serve(server);
  RecordingListener listener;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(server.WaitForEnded(kMaxBwtHelloAttempts, kServerWait));
  EXPECT_EQ(server.hellos(), kMaxBwtHelloAttempts);
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventHelloRefused) {
      EXPECT_EQ(e.argument, 0);
    }
  }
  // The first hello waits out the connection's budget; the others find it spent.
  EXPECT_LT(out.took, milliseconds(1500 + 3000));
}

TEST_F(BandwidthTestTest, NoConnectionAnswersFour) {
  // An entry whose protocol makes no attempt, so nothing waits.
  AddEntry(LoopbackEntry(9, "Https"));
  RecordingListener listener;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerConnectFailed);
  EXPECT_EQ(listener.Steps(), (std::vector<int>{kBwtEventConnecting, kBwtEventAttempt,
                                                kBwtEventAttempt, kBwtEventConnectFailed}));
  const std::vector<SeenEvent> events = listener.events();
  EXPECT_EQ(events[1].argument, 1);
  EXPECT_EQ(events[2].argument, 2);
  EXPECT_EQ(events[3].argument, kBwtUpward);
}

TEST_F(BandwidthTestTest, ListenerThatSaysNoAtAnyEventEndsTheTestCleanly) {
  struct Case {
    const char* what;
    int event;
    int occurrence;
    BandwidthScript script;
    bool reachable;
  };
  const Case cases[] = {
      {"upward connecting", kBwtEventConnecting, 1, {}, true},
      {"downward connecting", kBwtEventConnecting, 2, {}, true},
      {"attempt", kBwtEventAttempt, 1, {}, true},
      {"connected", kBwtEventConnected, 1, {}, true},
      {"hello sending", kBwtEventHelloSending, 1, {}, true},
      {"upward accepted", kBwtEventHelloAccepted, 1, {}, true},
      {"downward accepted", kBwtEventHelloAccepted, 2, {}, true},
      {"refused", kBwtEventHelloRefused, 1, BusyFirst(1), true},
      {"connect failed", kBwtEventConnectFailed, 1, {}, false},
      {"packets start", kBwtEventPacketsStart, 1, {}, true},
      {"first sample", kBwtEventSample, 1, {}, true},
      {"finished", kBwtEventFinished, 1, {}, true},
  };
  // Sanitizer runtimes start a helper thread with the first thread the program makes.
  std::thread([] {}).join();
  const size_t threads_before = testing::ThreadCountWithin(1, milliseconds(300));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    size_t calls = 0;
    {
      ScriptedBandwidthServer server(c.script);
      if (c.reachable) {
        Serve(server);
      } else {
        AddEntry(LoopbackEntry(9, "Https"));
      }
      RecordingListener listener;
      listener.refuse_event = c.event;
      listener.refuse_occurrence = c.occurrence;
      const Outcome out = Run(kBwtModeBoth, listener);
      EXPECT_EQ(out.answer, kBwtAnswerCancelled);
      const std::vector<SeenEvent> events = listener.events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().event, c.event) << "no event after a refusal";
      // Every connection the test made has been closed by it.
      EXPECT_TRUE(server.WaitForAllClosed(Connections(events), kServerWait));
      calls = listener.calls();
      server.Stop();
      EXPECT_EQ(listener.calls(), calls) << "a call after the test ended";
    }
    EXPECT_EQ(testing::ThreadCountWithin(threads_before, milliseconds(2000)), threads_before)
        << "a thread was not joined";
  }
}

TEST_F(BandwidthTestTest, FrameOfTheWrongLengthEndsReceivingAtOnce) {
  ScriptedBandwidthServer server(WrongLengthAfter(3));
  Serve(server);
  RecordingListener listener;
  const Outcome out = Run(kBwtModeDownward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerFinished);
  // Three frames and the header that announced the wrong length.
  EXPECT_EQ(out.result.bytes_received, 3.0 * kFrameBytes + 8);
  steady_clock::time_point start{};
  steady_clock::time_point end{};
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventPacketsStart) start = e.at;
    if (e.event == kBwtEventFinished) end = e.at;
  }
  // Well before the second of packets, let alone the receiver's 4 s budget.
  EXPECT_LT(end - start, milliseconds(800));
}

TEST_F(BandwidthTestTest, PacedSendingStaysNearTheTargetAndUnpacedRunsAboveIt) {
  struct Case {
    int interval_ms;
    bool paced;
  };
  for (const Case& c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.interval_ms);
    ScriptedBandwidthServer server;
    Serve(server);
    RecordingListener listener;
    const Outcome out = Run(kBwtModeUpward, listener, c.interval_ms);
    ASSERT_EQ(out.answer, kBwtAnswerFinished);
    ASSERT_TRUE(server.WaitForEnded(1, kServerWait));
    const ServedConnection served = server.Ended().at(0);
    const double seconds =
        std::chrono::duration<double>(served.last_frame - served.first_frame).count();
    ASSERT_GT(seconds, 0.0);
    const double arrived_rate = static_cast<double>(served.bytes) / seconds;
    std::printf("[ measured ] interval %d ms: send rate %.0f B/s, arrived %.0f B/s\n",
                c.interval_ms, static_cast<double>(out.result.send_rate), arrived_rate);
    if (c.paced) {
      EXPECT_LE(out.result.send_rate, 1.3 * kPacedRate);
      EXPECT_LE(arrived_rate, 1.3 * kPacedRate);
      EXPECT_GT(out.result.send_rate, 0.3 * kPacedRate);
    } else {
      EXPECT_GT(out.result.send_rate, 3 * kPacedRate);
      EXPECT_GT(arrived_rate, 3 * kPacedRate);
    }
  }
}

TEST_F(BandwidthTestTest, EntryOtherThanTheFirstThatWorkedMovesToTheFront) {
  ScriptedBandwidthServer server;
  ASSERT_TRUE(server.Start());
  AddEntry(LoopbackEntry(server.port(), "Https"));
  AddEntry(LoopbackEntry(server.port()));
  RecordingListener listener;
  listener.refuse_event = kBwtEventHelloAccepted;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerCancelled);
  std::vector<long> attempts;
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventAttempt) attempts.push_back(e.argument);
  }
  EXPECT_EQ(attempts, (std::vector<long>{1, 2}));
  ASSERT_NE(StoredEntry(1), nullptr);
  ASSERT_NE(StoredEntry(2), nullptr);
  EXPECT_STREQ(StoredEntry(1)->GetProtocol(), "Tcp");
  EXPECT_STREQ(StoredEntry(2)->GetProtocol(), "Https");
}

TEST_F(BandwidthTestTest, ResponseTimesComeFromTheTestsClock) {
  kx::ManualClock clock(0xFFFFFFF0ll);  // the tick wraps during the hello
  for (const int mode : {kBwtModeUpward, kBwtModeDownward}) {
    SCOPED_TRACE(mode);
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    ScriptedBandwidthServer server(BeforeReply([&clock] { clock.Advance(milliseconds(37)); }));
    Serve(server);
    RecordingListener listener;
    listener.refuse_event = kBwtEventHelloAccepted;
    const Outcome out = Run(mode, listener, 1, clock);
    EXPECT_EQ(out.answer, kBwtAnswerCancelled);
    EXPECT_EQ(out.result.up_response_ms, mode == kBwtModeUpward ? 37u : 0u);
    EXPECT_EQ(out.result.down_response_ms, mode == kBwtModeDownward ? 37u : 0u);
  }
}

TEST_F(BandwidthTestTest, DestroyingTheHandleEndsTheTestInEveryPhase) {
  struct Case {
    const char* what;
    int signal_event;
    bool hold;
    BandwidthScript script;
    bool refused_port;
    milliseconds bound;
  };
  const Case cases[] = {
      // A cancel while the attempt is announced keeps it from starting.
      {"connect phase, before the attempt", kBwtEventAttempt, true, {}, true, milliseconds(1000)},
      {"hello without reply", kBwtEventHelloSending, false, NeverAnswering(), false,
       milliseconds(1000)},
      {"packet phase", kBwtEventPacketsStart, false, {}, false, milliseconds(1000)},
      {"sampling", kBwtEventSample, false, {}, false, milliseconds(1000)},
      {"silent server", kBwtEventSample, false, SilentAfterReply(), false, milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    ScriptedBandwidthServer server(c.script);
    if (c.refused_port) {
      ASSERT_TRUE(server.Start());
      auto closed = std::make_unique<TcpSocket>();
      ASSERT_TRUE(closed->Listen("127.0.0.1", 0, 0, false));
      const uint16_t port = static_cast<uint16_t>(std::stoul(closed->LocalPort()));
      closed.reset();  // nothing listens there now: every connect is refused
      AddEntry(LoopbackEntry(port));
    } else {
      Serve(server);
    }
    RecordingListener listener;
    listener.signal_event = c.signal_event;
    listener.hold_at_signal = c.hold;
    BandwidthTestResult result{};
    int slot = kBwtAnswerRunning;
    BandwidthTestRequest request;
    request.result_slot = &slot;
    request.server_name = testing::kBwtServerName;
    request.result = &result;
    request.listener = &listener;
    request.mode = kBwtModeBoth;
    request.duration_s = 1;
    request.packet_bytes = kPacketBytes;
    request.interval_ms = 1;
    auto test =
        StartBandwidthTest(request, kx::SystemClock::Get(), testing::ShortBandwidthConfig());
    ASSERT_NE(test, nullptr);
    ASSERT_TRUE(listener.reached.Wait(10000));
    const auto start = steady_clock::now();
    if (c.hold) {
      test->Cancel();
      listener.release.Set();
    }
    test.reset();
    const auto took = steady_clock::now() - start;
    EXPECT_LT(took, c.bound);
    std::printf("[ measured ] %s: joined %lld ms after the cancel\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
    EXPECT_EQ(slot, kBwtAnswerCancelled);
    const size_t calls = listener.calls();
    EXPECT_TRUE(server.WaitForAllClosed(Connections(listener.events()), kServerWait));
    EXPECT_EQ(listener.calls(), calls);
  }
}

// NetConnect cannot be interrupted inside an attempt: a cancel while the attempt waits for an
// HTTP proxy that never answers waits for that attempt's budget (at least 6 s).
TEST_F(BandwidthTestTest, DestroyingTheHandleInsideAConnectAttemptWaitsForThatAttempt) {
  TcpSocket silent_proxy;
  ASSERT_TRUE(silent_proxy.Listen("127.0.0.1", 0, 0, false));
  const auto proxy_port = static_cast<uint16_t>(std::stoul(silent_proxy.LocalPort()));
  AddEntry(Endpoint("127.0.0.1", 9, "HttpTnl", nullptr, 0, nullptr, nullptr, 0, "127.0.0.1",
                    proxy_port, nullptr, nullptr));
  RecordingListener listener;
  BandwidthTestResult result{};
  BandwidthTestRequest request;
  request.server_name = testing::kBwtServerName;
  request.result = &result;
  request.listener = &listener;
  request.mode = kBwtModeUpward;
  request.duration_s = 1;
  request.packet_bytes = kPacketBytes;
  request.interval_ms = 1;
  auto test = StartBandwidthTest(request, kx::SystemClock::Get(), testing::ShortBandwidthConfig());
  ASSERT_NE(test, nullptr);
  // The attempt has connected to the proxy and waits for its answer.
  uint32_t wait_ms = 10000;
  ASSERT_EQ(silent_proxy.WaitReadable(&wait_ms), 1);
  const auto start = steady_clock::now();
  test.reset();
  const auto took = steady_clock::now() - start;
  std::printf("[ measured ] inside a connect attempt: joined %lld ms after the cancel\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  EXPECT_LT(took, milliseconds(6000 + 2000));
  // Nothing after the attempt: the search and the test end with it.
  EXPECT_EQ(listener.Steps(), (std::vector<int>{kBwtEventConnecting, kBwtEventAttempt}));
}

}  // namespace
}  // namespace morvelta
