// The bandwidth test end to end on loopback, against the test broker (kxbroker) registered as
// the server's connect entry: the event order of every mode, busy and refusing servers,
// listeners that stop the test, pacing, and a handle destroyed at every phase. The broker's
// own counts of hellos, connections, frames and bytes are the other side of each check.

#include "engine/net/bandwidth/bandwidth_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/socket/tcp_socket.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/bandwidth/bandwidth_fixture.h"
#include "tests/support/broker/test_broker.h"

namespace morvelta {
namespace {

using kx::testing::BrokerBandwidthRunSeen;
using kx::testing::BrokerBandwidthSummary;
using kx::testing::TestBroker;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::LoopbackEntry;
using testing::RecordingListener;
using testing::SeenEvent;

constexpr int kPacketBytes = 1280;
// On the wire each packet carries 8 bytes of header before its payload, 1288 bytes in all, and the
// byte counts compared below include them.
constexpr int kFrameBytes = kPacketBytes + 8;
constexpr double kPacedRate = 1280000.0;  // 1280 bytes every millisecond
constexpr uint32_t kBrokerWaitMs = 5000;

// The broker's answers, as its command-line options.
using BrokerArgs = std::vector<std::string>;
const BrokerArgs kAccepting = {};
BrokerArgs BusyFirst(int hellos) { return {"--bwt-busy", std::to_string(hellos)}; }
BrokerArgs ReplyingWith(const std::string& reply) { return {"--bwt-reply", reply}; }
// The broker sends this many good frames first, then one whose header announces another length.
BrokerArgs WrongLengthAfter(int frames) { return {"--bwt-wrong-length", std::to_string(frames)}; }
const BrokerArgs kSilentAfterReply = {"--bwt-after-reply", "silent"};
const BrokerArgs kHeldReplies = {"--bwt-hold", "on"};

// The answer starts as "running", so a runner that ends without writing its slot shows up as a
// wrong answer.
struct Outcome {
  int answer = kBwtAnswerRunning;
  BandwidthTestResult result{};
  milliseconds took{0};
};

// Holds at most one broker at a time. A test stores the broker as a connect entry, runs the client
// against it, and then compares the listener's events and the result record with the broker's own
// counts.
class BandwidthTestTest : public testing::BandwidthTestFixture {
 protected:
  void TearDown() override {
    // The broker goes before the base class shuts the net core down, and its exit status is
    // checked even for tests that don't stop it themselves.
    StopBroker();
    testing::BandwidthTestFixture::TearDown();
  }

  // The request only points at the slot, the record and the listener, so all three must outlive
  // the handle. The slot may be null. A duration of 1 s is below the default minimum and is
  // accepted only together with ShortBandwidthConfig, which lowers the minimum to 1.
  static BandwidthTestRequest Request(int mode, RecordingListener& listener, int interval_ms,
                                      BandwidthTestResult& result, int* slot) {
    BandwidthTestRequest request;
    request.result_slot = slot;
    request.server_name = testing::kBwtServerName;
    request.result = &result;
    request.listener = &listener;
    request.mode = mode;
    request.duration_s = 1;
    request.packet_bytes = kPacketBytes;
    request.interval_ms = interval_ms;
    return request;
  }

  // Runs one test to its end (one second of packets).
  Outcome Run(int mode, RecordingListener& listener, int interval_ms = 1,
              const kx::Clock& clock = kx::SystemClock::Get()) {
    Outcome out;
    int slot = kBwtAnswerRunning;
    const auto start = steady_clock::now();
    auto test = StartBandwidthTest(Request(mode, listener, interval_ms, out.result, &slot), clock,
                                   testing::ShortBandwidthConfig());
    EXPECT_NE(test, nullptr);
    if (!test) return out;
    // The runner writes through pointers to this function's locals, so it must have ended before
    // they are read or go out of scope.
    test->Join();
    out.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    out.answer = slot;
    EXPECT_EQ(test->answer(), slot);
    return out;
  }

  // Starts a broker answering as `args` say (hellos of a second and more are served) without
  // storing it as an entry.
  void StartBroker(const BrokerArgs& args) {
    // Ends an earlier broker first, since loops call this once for each case and both would carry
    // the same name.
    StopBroker();
    kx::testing::TestBrokerOptions options;
    options.name = testing::kBwtServerName;
    // The client asks for one second of packets, so the broker's minimum has to be lowered to
    // match the client's. The options of the case come after it.
    options.extra_args = {"--bwt-min-duration-ms", "1000"};
    options.extra_args.insert(options.extra_args.end(), args.begin(), args.end());
    std::string error;
    broker_ = TestBroker::Start(options, &error);
    // A failed ASSERT leaves only this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null broker.
    ASSERT_NE(broker_, nullptr) << error;
  }

  // Starts a broker and stores it as the server's one connect entry.
  void Serve(const BrokerArgs& args = kAccepting) {
    ASSERT_NO_FATAL_FAILURE(StartBroker(args));
    // Without this, the entry of an earlier case's broker would stay first in the list and be
    // tried before the new one.
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    AddEntry(LoopbackEntry(broker_->port()));
  }

  // A broker's exit status is 0 unless a sanitizer reported something in it.
  void StopBroker() {
    if (!broker_) return;
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    // Makes a second call harmless: TearDown calls this again after a test that stopped its
    // broker.
    broker_.reset();
  }

  BrokerBandwidthSummary Summary() {
    const auto summary = broker_->BandwidthSummary();
    EXPECT_TRUE(summary.has_value());
    // A missing summary has already failed the test; the zeroed one lets it run on without reading
    // an empty optional.
    return summary.value_or(BrokerBandwidthSummary{});
  }

  std::unique_ptr<TestBroker> broker_;
};

// The steps of one direction whose first attempt connects and whose first hello is accepted. Modes
// with two directions go through them twice.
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
uint64_t Connections(const std::vector<SeenEvent>& events) {
  return static_cast<uint64_t>(std::count_if(events.begin(), events.end(), [](const SeenEvent& e) {
    return e.event == kBwtEventConnected;
  }));
}

// Adds up the broker's count for one direction, the figure that the client's own record has to
// equal.
uint64_t BytesOf(const std::vector<BrokerBandwidthRunSeen>& runs, uint8_t direction) {
  uint64_t bytes = 0;
  for (const BrokerBandwidthRunSeen& run : runs) {
    if (run.direction == direction) bytes += run.bytes;
  }
  return bytes;
}

// Checks each mode from both ends: the order and arguments of the events, then the broker's view
// of the same connections, then the final record against the broker's byte counts.
TEST_F(BandwidthTestTest, EventsAndCountsOfEveryMode) {
  const std::vector<int> packets = {kBwtEventPacketsStart, kBwtEventFinished};
  struct Case {
    int mode;
    std::vector<int> steps;
    std::vector<long> directions;  // the arguments of events 1, 3, 5 and 6, in order
    uint64_t connections;
    // Connections open at the broker at once. Not measured one after the other: the broker
    // may read the upward close after the downward hello came, so the order shows it there.
    std::optional<uint64_t> at_once;
  };
  // The modes with two directions differ in where the packets start. "Both" goes through the
  // control steps twice and then has one packet phase, 12 steps in all; "up then down" finishes
  // the upward packets before it connects downward, 14 steps. Their direction lists are the same,
  // so only the steps tell them apart.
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
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(Serve());
    RecordingListener listener;
    const Outcome out = Run(c.mode, listener);
    EXPECT_EQ(out.answer, kBwtAnswerFinished);
    EXPECT_EQ(listener.Steps(), c.steps);

    std::vector<long> directions;
    std::vector<SeenEvent> samples;
    steady_clock::time_point packets_start{};
    for (const SeenEvent& e : listener.events()) {
      // Splits the events by what their argument means: the direction for the control steps, the
      // attempt number for an attempt, and 0 for the start and the end of the packets. Samples are
      // kept for the checks below.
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
          EXPECT_EQ(e.port, broker_->port());
          EXPECT_EQ(e.protocol, "Tcp");
          break;
        case kBwtEventPacketsStart:
          packets_start = e.at;
          break;
        case kBwtEventSample:
          EXPECT_TRUE(e.has_result);
          // Each sample is measured from the one before, the first from the start of the packets,
          // with 10 ms of tolerance on the 250 ms period. In "up then down" the first downward
          // sample is measured from the last upward one, a longer gap that still meets the bound.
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
    // Four samples fit into a second; 2 to 6 for each phase allows for late wake-ups on a loaded
    // machine.
    EXPECT_GE(samples.size(), 2 * phases);
    EXPECT_LE(samples.size(), 6 * phases);

    // The client can be done while the broker still reads the last bytes or the close, so its
    // counts are read only once it has ended every expected run.
    ASSERT_TRUE(broker_->WaitBandwidth("ended", c.connections, kBrokerWaitMs));
    const BrokerBandwidthSummary summary = Summary();
    EXPECT_EQ(summary.hellos, c.connections);
    if (c.at_once) {
      EXPECT_EQ(summary.max_open, *c.at_once);
    }
    const std::vector<BrokerBandwidthRunSeen> runs = broker_->BandwidthRuns();
    for (const BrokerBandwidthRunSeen& run : runs) {
      EXPECT_EQ(run.duration_ms, 1000u);
      EXPECT_EQ(run.packet_bytes, static_cast<uint32_t>(kPacketBytes));
      EXPECT_EQ(run.interval_ms, 1u);
      EXPECT_EQ(run.server, testing::kBwtServerName);
      EXPECT_EQ(run.version, kBandwidthTestHandshakeVersion);
      EXPECT_EQ(run.bad_frames, 0u) << "a frame with a wrong track or checksum";
      // The client closes what it sent on; the broker closes what it sent on.
      EXPECT_EQ(run.end, run.direction == kBandwidthClientSends ? "client-closed" : "duration");
      // One packet each millisecond would give about 1000 frames; 100 only shows that packets kept
      // flowing, without failing on a slow machine.
      EXPECT_GT(run.frames, 100u);
    }
    // Only here is the order of the runs fixed, because the downward connection is opened after
    // the upward packets have finished. In "both" the two runs overlap.
    if (c.mode == kBwtModeUpThenDown) {
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[0].direction, kBandwidthClientSends);
      EXPECT_EQ(runs[1].direction, kBandwidthServerSends);
    }

    const BandwidthTestResult& r = out.result;
    const bool up = c.mode != kBwtModeDownward;
    const bool down = c.mode != kBwtModeUpward;
    // Exact equality works although the record holds doubles, since whole numbers of this size are
    // represented without rounding. It also means that every byte counted as sent did arrive.
    EXPECT_EQ(r.bytes_sent, static_cast<double>(BytesOf(runs, kBandwidthClientSends)));
    EXPECT_EQ(r.bytes_received, static_cast<double>(BytesOf(runs, kBandwidthServerSends)));
    // Comparing two booleans tests both ways: a direction in use must have moved bytes, and an
    // unused one must not have. The rates and the delay calls below follow the same pattern.
    EXPECT_EQ(r.bytes_sent > 0, up);
    EXPECT_EQ(r.bytes_received > 0, down);
    EXPECT_EQ(r.send_rate > 0, up);
    EXPECT_EQ(r.receive_rate > 0, down);
    EXPECT_EQ(listener.send_delays() > 0, up);
    EXPECT_EQ(listener.receive_delays() > 0, down);
    // These bounds also hold for the direction that didn't run, so they are checked in every mode:
    // the smallest delay is at most 0 and the largest at least 0.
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
  // Reply 1 means busy, the one refusal that is worth another hello.
  ASSERT_NO_FATAL_FAILURE(Serve(ReplyingWith("1")));
  RecordingListener listener;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(broker_->WaitBandwidth("ended", kMaxBwtHelloAttempts, kBrokerWaitMs));
  EXPECT_EQ(Summary().hellos, static_cast<uint64_t>(kMaxBwtHelloAttempts));
  std::vector<int> expected = {kBwtEventConnecting};
  // Each retry opens a new connection, but the search is announced once: the connecting event
  // stands in front and the other four steps repeat.
  for (int i = 0; i < kMaxBwtHelloAttempts; ++i) {
    expected.insert(expected.end(), {kBwtEventAttempt, kBwtEventConnected, kBwtEventHelloSending,
                                     kBwtEventHelloRefused});
  }
  EXPECT_EQ(listener.Steps(), expected);
  long attempt = 0;
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventAttempt) {
      // Attempt numbers run on across the retries and don't start again at 1 with each hello.
      EXPECT_EQ(e.argument, ++attempt);
    } else if (e.event == kBwtEventHelloRefused) {
      EXPECT_EQ(e.argument, kBandwidthReplyBusy);
    }
  }
  EXPECT_EQ(attempt, kMaxBwtHelloAttempts);
}

TEST_F(BandwidthTestTest, BusyTwiceThenAcceptedRuns) {
  ASSERT_NO_FATAL_FAILURE(Serve(BusyFirst(2)));
  RecordingListener listener;
  // Saying no at the acceptance ends the test before any packets, which this check doesn't need.
  // The answer is therefore "cancelled", although the hello succeeded.
  listener.refuse_event = kBwtEventHelloAccepted;
  const Outcome out = Run(kBwtModeDownward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerCancelled);
  EXPECT_TRUE(broker_->WaitBandwidth("ended", 3, kBrokerWaitMs));
  // Two busy replies and the accepted one.
  EXPECT_EQ(Summary().hellos, 3u);
  const std::vector<int> steps = listener.Steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), kBwtEventHelloRefused), 2);
  EXPECT_EQ(steps.back(), kBwtEventHelloAccepted);
}

TEST_F(BandwidthTestTest, RefusedHelloEndsAfterOneHello) {
  ASSERT_NO_FATAL_FAILURE(Serve(ReplyingWith("2")));
  RecordingListener listener;
  const Outcome out = Run(kBwtModeBoth, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(broker_->WaitBandwidth("ended", 1, kBrokerWaitMs));
  // Any reply other than busy is final, so there is no retry. The mode asks for both directions,
  // yet the downward hello isn't sent once the upward one is refused.
  EXPECT_EQ(Summary().hellos, 1u);
  EXPECT_EQ(listener.Steps(),
            (std::vector<int>{kBwtEventConnecting, kBwtEventAttempt, kBwtEventConnected,
                              kBwtEventHelloSending, kBwtEventHelloRefused}));
  EXPECT_EQ(listener.events().back().argument, 2);
}

TEST_F(BandwidthTestTest, UnansweredHellosReportResultZeroAndGiveUp) {
  ASSERT_NO_FATAL_FAILURE(Serve(ReplyingWith("silent")));
  RecordingListener listener;
  const Outcome out = Run(kBwtModeUpward, listener);
  EXPECT_EQ(out.answer, kBwtAnswerHelloRefused);
  EXPECT_TRUE(broker_->WaitBandwidth("ended", kMaxBwtHelloAttempts, kBrokerWaitMs));
  EXPECT_EQ(Summary().hellos, static_cast<uint64_t>(kMaxBwtHelloAttempts));
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventHelloRefused) {
      // With no reply to pass on, the refusal carries 0, which keeps silence apart from the busy
      // code and from reply 2.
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
  // The single stored entry leads to two announced attempts, numbered 1 and 2, before the failure
  // is reported. The failure's argument is the direction, not an attempt number.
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
    BrokerArgs broker;
    bool reachable;
  };
  // All rows run in the mode "both", so the second occurrence of a control event belongs to the
  // downward direction, when the upward connection is already open and has to be closed too. The
  // unreachable row uses an entry that makes no attempt, the way to get the connect failure.
  const Case cases[] = {
      {"upward connecting", kBwtEventConnecting, 1, kAccepting, true},
      {"downward connecting", kBwtEventConnecting, 2, kAccepting, true},
      {"attempt", kBwtEventAttempt, 1, kAccepting, true},
      {"connected", kBwtEventConnected, 1, kAccepting, true},
      {"hello sending", kBwtEventHelloSending, 1, kAccepting, true},
      {"upward accepted", kBwtEventHelloAccepted, 1, kAccepting, true},
      {"downward accepted", kBwtEventHelloAccepted, 2, kAccepting, true},
      {"refused", kBwtEventHelloRefused, 1, BusyFirst(1), true},
      {"connect failed", kBwtEventConnectFailed, 1, kAccepting, false},
      {"packets start", kBwtEventPacketsStart, 1, kAccepting, true},
      {"first sample", kBwtEventSample, 1, kAccepting, true},
      {"finished", kBwtEventFinished, 1, kAccepting, true},
  };
  // Sanitizer runtimes start a helper thread with the first thread the program makes.
  std::thread([] {}).join();
  // Asking for at most one thread gives the joined one up to 300 ms to leave the list. If a
  // sanitizer's helper stays, the wait runs out and the higher count becomes the baseline.
  const size_t threads_before = testing::ThreadCountWithin(1, milliseconds(300));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Done here for the unreachable case, which doesn't go through Serve and would otherwise find
    // the previous broker's entry.
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    if (c.reachable) {
      ASSERT_NO_FATAL_FAILURE(Serve(c.broker));
    } else {
      AddEntry(LoopbackEntry(9, "Https"));
    }
    RecordingListener listener;
    listener.refuse_event = c.event;
    listener.refuse_occurrence = c.occurrence;
    const Outcome out = Run(kBwtModeBoth, listener);
    // A refusal wins even at the last event: saying no to "finished" turns a complete test into a
    // cancelled one.
    EXPECT_EQ(out.answer, kBwtAnswerCancelled);
    const std::vector<SeenEvent> events = listener.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, c.event) << "no event after a refusal";
    if (broker_) {
      // Every connection the test made has been closed by it.
      EXPECT_TRUE(broker_->WaitBandwidth("closed", Connections(events), kBrokerWaitMs));
      // Counts delay callbacks as well as events. Stopping the broker gives a thread left behind
      // both time and a broken connection to react to, which would raise the count.
      const size_t calls = listener.calls();
      StopBroker();
      EXPECT_EQ(listener.calls(), calls) << "a call after the test ended";
    }
    // Polls for up to two seconds, because a joined thread can stay listed for a moment.
    EXPECT_EQ(testing::ThreadCountWithin(threads_before, milliseconds(2000)), threads_before)
        << "a thread was not joined";
  }
}

TEST_F(BandwidthTestTest, FrameOfTheWrongLengthEndsReceivingAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Serve(WrongLengthAfter(3)));
  RecordingListener listener;
  const Outcome out = Run(kBwtModeDownward, listener);
  // A wrong length ends only the receiving; the test itself still finishes normally.
  EXPECT_EQ(out.answer, kBwtAnswerFinished);
  // Three frames and the header that announced the wrong length.
  EXPECT_EQ(out.result.bytes_received, 3.0 * kFrameBytes + 8);
  // Timed between the two packet events, so that connecting and the hello don't count against the
  // bound.
  steady_clock::time_point start{};
  steady_clock::time_point end{};
  for (const SeenEvent& e : listener.events()) {
    if (e.event == kBwtEventPacketsStart) start = e.at;
    if (e.event == kBwtEventFinished) end = e.at;
  }
  // Well before the second of packets, let alone the receiver's 4 s budget: the broker holds
  // the connection open after that frame, so only the length can have ended the receiving.
  EXPECT_LT(end - start, milliseconds(800));
  ASSERT_TRUE(broker_->WaitBandwidth("ended", 1, kBrokerWaitMs));
  const std::vector<BrokerBandwidthRunSeen> runs = broker_->BandwidthRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].frames, 3u);
  EXPECT_EQ(runs[0].end, "wrong-length");
}

TEST_F(BandwidthTestTest, PacedSendingStaysNearTheTargetAndUnpacedRunsAboveIt) {
  struct Case {
    int interval_ms;
    bool paced;
  };
  // An interval of 0 turns the pacing off. Both cases send packets of the same size, so the only
  // difference between them is the waiting.
  for (const Case& c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.interval_ms);
    ASSERT_NO_FATAL_FAILURE(Serve());
    RecordingListener listener;
    const Outcome out = Run(kBwtModeUpward, listener, c.interval_ms);
    ASSERT_EQ(out.answer, kBwtAnswerFinished);
    ASSERT_TRUE(broker_->WaitBandwidth("ended", 1, kBrokerWaitMs));
    const BrokerBandwidthRunSeen run = broker_->BandwidthRuns().at(0);
    // The broker stamps the first and last arrival in microseconds. The check below also keeps the
    // division from meeting a span of zero.
    const double seconds = static_cast<double>(run.last_us - run.first_us) / 1e6;
    ASSERT_GT(seconds, 0.0);
    const double arrived_rate = static_cast<double>(run.bytes) / seconds;
    std::printf("[ measured ] interval %d ms: send rate %.0f B/s, arrived %.0f B/s\n",
                c.interval_ms, static_cast<double>(out.result.send_rate), arrived_rate);
    EXPECT_EQ(out.result.bytes_sent, static_cast<double>(run.bytes));
    if (c.paced) {
      // The ceiling of 1664000 B/s is the real test of pacing, while the floor of 384000 B/s only
      // rules out a stalled sender. Unpaced sending has to pass 3840000 B/s, so the two ranges
      // can't overlap.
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
  ASSERT_NO_FATAL_FAILURE(StartBroker(kAccepting));
  // Both entries name the same port, so only the protocol decides which one works: the first makes
  // no connection and the second does.
  AddEntry(LoopbackEntry(broker_->port(), "Https"));
  AddEntry(LoopbackEntry(broker_->port()));
  RecordingListener listener;
  // The reordering must have been stored by the time the hello is accepted, and this cancellation
  // doesn't undo it.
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
  // The broker holds each reply until it is told to let it go; the clock moves meanwhile.
  ASSERT_NO_FATAL_FAILURE(Serve(kHeldReplies));
  // The low 32 bits start 16 ms before the wrap, so after 37 ms they read 21; 21 - 0xFFFFFFF0 in
  // unsigned 32-bit arithmetic is 37 again. The clock isn't reset between the modes, so the wrap
  // falls into the upward one.
  kx::ManualClock clock(0xFFFFFFF0ll);  // the tick wraps during the hello
  for (const int mode : {kBwtModeUpward, kBwtModeDownward}) {
    SCOPED_TRACE(mode);
    RecordingListener listener;
    listener.refuse_event = kBwtEventHelloAccepted;
    BandwidthTestResult result{};
    int slot = kBwtAnswerRunning;
    auto test = StartBandwidthTest(Request(mode, listener, 1, result, &slot), clock,
                                   testing::ShortBandwidthConfig());
    ASSERT_NE(test, nullptr);
    // The order matters: the hello must be waiting at the broker before the clock moves, and the
    // reply may go only afterwards. Otherwise the 37 ms would fall outside the measured time.
    ASSERT_TRUE(broker_->WaitBandwidth("held", 1, kBrokerWaitMs));
    clock.Advance(milliseconds(37));
    ASSERT_TRUE(broker_->Do("bwt-release"));
    test->Join();
    EXPECT_EQ(slot, kBwtAnswerCancelled);
    // Only the direction that said hello gets a response time; the other stays 0. The manual clock
    // makes the value exact, however long the real wait was.
    EXPECT_EQ(result.up_response_ms, mode == kBwtModeUpward ? 37u : 0u);
    EXPECT_EQ(result.down_response_ms, mode == kBwtModeDownward ? 37u : 0u);
  }
}

TEST_F(BandwidthTestTest, DestroyingTheHandleEndsTheTestInEveryPhase) {
  // The test is brought to the phase by waiting for signal_event. With hold set, the runner is
  // kept inside that event until the cancel has been made.
  struct Case {
    const char* what;
    int signal_event;
    bool hold;
    BrokerArgs broker;
    bool refused_port;
    milliseconds bound;
  };
  const Case cases[] = {
      // A cancel while the attempt is announced keeps it from starting.
      {"connect phase, before the attempt", kBwtEventAttempt, true, kAccepting, true,
       milliseconds(1000)},
      {"hello without reply", kBwtEventHelloSending, false, ReplyingWith("silent"), false,
       milliseconds(1000)},
      {"packet phase", kBwtEventPacketsStart, false, kAccepting, false, milliseconds(1000)},
      {"sampling", kBwtEventSample, false, kAccepting, false, milliseconds(1000)},
      {"silent server", kBwtEventSample, false, kSilentAfterReply, false, milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndpointList(testing::kBwtServerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    // Starts the broker without storing it, because the case decides below which port the entry
    // gets. The refused-port case has a broker too, but makes no connection to it.
    ASSERT_NO_FATAL_FAILURE(StartBroker(c.broker));
    if (c.refused_port) {
      auto closed = std::make_unique<TcpSocket>();
      ASSERT_TRUE(closed->Listen("127.0.0.1", 0, 0, false));
      // Listening on port 0 lets the system choose a free port, which is read back before the
      // socket is closed.
      const uint16_t port = static_cast<uint16_t>(std::stoul(closed->LocalPort()));
      closed.reset();  // nothing listens there now: every connect is refused
      AddEntry(LoopbackEntry(port));
    } else {
      AddEntry(LoopbackEntry(broker_->port()));
    }
    RecordingListener listener;
    listener.signal_event = c.signal_event;
    listener.hold_at_signal = c.hold;
    BandwidthTestResult result{};
    int slot = kBwtAnswerRunning;
    auto test = StartBandwidthTest(Request(kBwtModeBoth, listener, 1, result, &slot),
                                   kx::SystemClock::Get(), testing::ShortBandwidthConfig());
    ASSERT_NE(test, nullptr);
    ASSERT_TRUE(listener.reached.Wait(10000));
    const auto start = steady_clock::now();
    if (c.hold) {
      // Cancel has to come before the release: the other way round, the runner could start its
      // attempt first. The release has to come before the handle goes, or its destructor would
      // wait for the listener's hold to time out after 10 s.
      test->Cancel();
      listener.release.Set();
    }
    // Destroying the handle cancels the test and joins its runner, so the slot is final on the
    // next lines.
    test.reset();
    const auto took = steady_clock::now() - start;
    EXPECT_LT(took, c.bound);
    std::printf("[ measured ] %s: joined %lld ms after the cancel\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
    EXPECT_EQ(slot, kBwtAnswerCancelled);
    // The count is taken once the handle is gone and compared after the broker has seen every
    // connection close, so a late callback in between would be noticed.
    const size_t calls = listener.calls();
    EXPECT_TRUE(broker_->WaitBandwidth("closed", Connections(listener.events()), kBrokerWaitMs));
    EXPECT_EQ(listener.calls(), calls);
  }
}

// A cancel ends a connect attempt from inside: the attempt waiting for an HTTP proxy that never
// answers (its budget is at least 6 s) ends at once. The proxy is a bare listener that never
// answers, not the broker.
TEST_F(BandwidthTestTest, DestroyingTheHandleInsideAConnectAttemptEndsThatAttempt) {
  TcpSocket silent_proxy;
  ASSERT_TRUE(silent_proxy.Listen("127.0.0.1", 0, 0, false));
  const auto proxy_port = static_cast<uint16_t>(std::stoul(silent_proxy.LocalPort()));
  // The entry's own port, 9, isn't contacted: the client connects to the proxy and stays there
  // waiting for an answer.
  AddEntry(Endpoint("127.0.0.1", 9, "HttpTnl", nullptr, 0, nullptr, nullptr, 0, "127.0.0.1",
                    proxy_port, nullptr, nullptr));
  RecordingListener listener;
  BandwidthTestResult result{};
  auto test = StartBandwidthTest(Request(kBwtModeUpward, listener, 1, result, nullptr),
                                 kx::SystemClock::Get(), testing::ShortBandwidthConfig());
  ASSERT_NE(test, nullptr);
  // The attempt has connected to the proxy and waits for its answer.
  uint32_t wait_ms = 10000;
  // A listening socket becomes readable when a connection is waiting to be accepted. That is
  // enough to know the attempt is under way, and leaving it unaccepted keeps the proxy silent.
  ASSERT_EQ(silent_proxy.WaitReadable(&wait_ms), 1);
  const auto start = steady_clock::now();
  test.reset();
  const auto took = steady_clock::now() - start;
  std::printf("[ measured ] inside a connect attempt: joined %lld ms after the cancel\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  // The attempt ends within 100 ms of the cancel; the bound leaves room for a loaded machine.
  EXPECT_LT(took, milliseconds(1000));
  // Nothing after the attempt: the search and the test end with it.
  EXPECT_EQ(listener.Steps(), (std::vector<int>{kBwtEventConnecting, kBwtEventAttempt}));
}

// A listener may serve another test as soon as Silence returns: the event call under way has
// ended by then, and none comes after.
TEST_F(BandwidthTestTest, SilenceWaitsForTheEventUnderWayAndNoneComesAfter) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  RecordingListener listener;
  listener.signal_event = kBwtEventHelloSending;
  listener.hold_at_signal = true;
  // Nothing in this test sets `release`, so the held event ends by itself after 300 ms, and
  // Silence has to wait for that.
  listener.hold_limit_ms = 300;
  BandwidthTestResult result{};
  auto test = StartBandwidthTest(Request(kBwtModeBoth, listener, 1, result, nullptr),
                                 kx::SystemClock::Get(), testing::ShortBandwidthConfig());
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(listener.reached.Wait(10000));
  test->Silence();
  // The flag is set as the held call is about to return; it would still be false if Silence had
  // come back early.
  EXPECT_TRUE(listener.left_signal) << "Silence returned while the listener had the event";
  // The test is still running here with most of its steps ahead, so without the silencing more
  // events would arrive before the handle is destroyed.
  const size_t calls = listener.events().size();
  test.reset();
  EXPECT_EQ(listener.events().size(), calls);
}

}  // namespace
}  // namespace morvelta
