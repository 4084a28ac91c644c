/*
 * Drives a bandwidth test and turns its events into log lines, window posts and a stored outcome.
 * Start resets the shared state under lock_ and has starter_ launch a test that reports back
 * through OnEvent. OnEvent holds lock_ while DescribeEvent picks the text and state, the log
 * assigns a key, and Notify saves a final outcome and posts the key. Its return value tells the
 * test whether to go on, which is how Stop takes effect. `active_` decides whether Start is
 * refused and `running_` what OnEvent returns; the two may be cleared at different moments.
 */
#include "engine/net/nettest/network_test.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/bandwidth_test.h"
#include "engine/net/nettest/nettest_constants.h"
#include "engine/net/nettest/network_test_report.h"
#include "engine/net/nettest/network_test_store.h"
#include "platform/sys/message.h"

namespace morvelta {
namespace {

constexpr char kStoppedText[] = "Test was stopped by user";
constexpr char kProgressText[] = "Test in progress";

const char* DirectionWord(long argument) { return argument == kBwtUpward ? "outbound" : "inbound"; }

// At most `max_chars` of a text that may be absent.
std::string Shown(const char* text, size_t max_chars) {
  if (text == nullptr || text[0] == '\0') return "<none>";
  return std::string(text, ::strnlen(text, max_chars));
}

// The 10 ms added to the elapsed time let the figure reach 100 at the end: with a duration of
// 8000, 4000 ms gives 401000 / 8001 = 50 and 8000 ms gives 801000 / 8001 = 100. The 1 added to the
// duration avoids a division by zero. The sums are in 64 bits because elapsed time times 100 can
// overflow 32. A late sample can go above 100; only the int32_t range limits it.
int32_t Progress(uint32_t elapsed_ms, uint32_t duration_ms) {
  const int64_t percent =
      (static_cast<int64_t>(elapsed_ms) + 10) * 100 / (static_cast<int64_t>(duration_ms) + 1);
  return static_cast<int32_t>(std::min<int64_t>(percent, std::numeric_limits<int32_t>::max()));
}

// The configuration is copied into the starter but the clock is held by reference, so the clock
// must outlive the starter.
BandwidthTestStarter RealStarter(const kx::Clock& clock, const BandwidthTestConfig& config) {
  return [&clock, config](const BandwidthTestRequest& request) {
    return std::unique_ptr<BandwidthTestHandle>(StartBandwidthTest(request, clock, config));
  };
}

}  // namespace

NetworkTest::NetworkTest(const kx::Clock& clock, kx::ThreadId session_thread,
                         const BandwidthTestConfig& config, BandwidthTestStarter starter)
    : clock_(clock),
      session_thread_(session_thread),
      config_(config),
      starter_(starter ? std::move(starter) : RealStarter(clock, config)) {}

NetworkTest::~NetworkTest() {
  EndRunningTest();
  // Before any member goes: their packet threads may still reach this listener's delay calls.
  retired_.JoinAll();
}

// Must run without lock_: OnEvent takes it, so joining a thread that waits for the lock would
// never end. Cancel comes before Join so that the wait does not last for the whole test.
void NetworkTest::EndRunningTest() {
  if (!test_) return;
  test_->test->Cancel();
  test_->test->Join();
  test_.reset();
}

// The shared zero record lets callers read a result without a null check when no test has been set
// up or the last start failed.
const BandwidthTestResult& NetworkTest::Record() const {
  static const BandwidthTestResult kNone{};
  return result_ != nullptr ? *result_ : kNone;
}

int NetworkTest::Start(const KXWindow* window, const char* server_name) {
  if (active()) return 1;
  std::string name = server_name != nullptr ? std::string(server_name) : std::string();
  // An empty name counts as none given, so both fall back to the stored home broker.
  if (name.empty()) name = CurrentHomeBroker();
  if (name.empty()) return 3;
  // A test whose last line came may still be ending, or trying again after a refused hello:
  // the new test replaces it without waiting for it.
  retired_.Retire(std::move(test_));

  const int connect_count = EndpointList(name.c_str(), ConfigKey::kCurrentUser).ConnectCount();
  auto run = std::make_unique<NetworkTestRun>();
  {
    // The events read these fields under the same lock, so they change together and no event sees
    // a mix of two tests.
    std::lock_guard lock(lock_);
    server_name_ = name;
    connect_count_ = connect_count;
    window_ = window != nullptr ? *window : KXWindow{};
    log_.Clear();
    start_ms_ = clock_.NowMs();
    progress_start_ms_ = start_ms_;
    duration_ms_ = config_.network_test_duration_s * 1000;
    // The run is on the heap, so this pointer stays valid when `run` is moved into test_ below.
    result_ = &run->result;
    // Set before the first event can arrive.
    running_.store(true, std::memory_order_release);
    active_.store(true, std::memory_order_release);
  }

  BandwidthTestRequest request;
  // Points into the local `name`, so the pointer is good only until Start returns.
  request.server_name = name.c_str();
  request.result = &run->result;
  request.listener = this;
  request.mode = kBwtModeBoth;
  request.duration_s = static_cast<int>(config_.network_test_duration_s);
  request.packet_bytes = kNetworkTestPacketBytes;
  request.interval_ms = kNetworkTestIntervalMs;
  // Called with lock_ released, because an event may arrive on another thread before the starter
  // returns and OnEvent needs the lock.
  run->test = starter_(request);
  if (!run->test) {
    std::lock_guard lock(lock_);
    // `run` is destroyed on return, so the pointer into it is dropped first. Clearing active_ lets
    // a later Start through.
    result_ = nullptr;
    running_.store(false, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    return 4;
  }
  test_ = std::move(run);
  return 0;
}

// Only clears the flag, without waiting. The next OnEvent sees it, rewrites its line as stopped
// and returns false to the test.
int NetworkTest::Stop() {
  running_.store(false, std::memory_order_release);
  return 0;
}

int NetworkTest::Get(NetworkTestRecord* record, uint32_t key) const {
  if (record == nullptr) return 1;
  // The stored result is read without the lock, since it does not come from the log.
  if (key == 0) {
    *record = NetworkTestRecord{};
    LoadStoredNetworkTest(*record);
    return 0;
  }
  std::lock_guard lock(lock_);
  return log_.Get(key, *record) ? 0 : 1;
}

std::string NetworkTest::ReportText() const {
  std::lock_guard lock(lock_);
  return report_;
}

bool NetworkTest::OnEvent(int event, const BandwidthTestResult* result, const Endpoint* endpoint,
                          long argument) {
  std::lock_guard lock(lock_);
  NetworkTestRecord line{};
  // Comes before running_ is read, because describing an event may itself clear the flag, and that
  // must count for this same event.
  int state = DescribeEvent(event, result, endpoint, argument, line);
  const bool running = running_.load(std::memory_order_acquire);
  if (!running) {
    SetNetworkTestText(line, kStoppedText, kNetworkTestTextBytes);
    // A stopped test needs a final state so that Notify stores the outcome and clears active_. An
    // info line becomes failed; a progress line becomes finished, so its measurements so far still
    // give a report.
    if (state == kNetTestStateInfo) state = kNetTestStateFailed;
    if (state == kNetTestStateProgress) state = kNetTestStateFinished;
  }
  const uint32_t key = log_.Add(line);
  Notify(key, state);
  return running;
}

int NetworkTest::DescribeEvent(int event, const BandwidthTestResult* result,
                               const Endpoint* endpoint, long argument, NetworkTestRecord& line) {
  char text[kNetworkTestTextBytes] = {};
  int state = kNetTestStateInfo;
  const uint32_t now_ms = clock_.NowMs();
  switch (event) {
    case kBwtEventSample:
      std::snprintf(text, sizeof text, "%s", kProgressText);
      line.progress = Progress(kx::ElapsedMs(now_ms, progress_start_ms_), duration_ms_);
      line.result = result != nullptr ? *result : Record();
      state = kNetTestStateProgress;
      break;
    case kBwtEventConnecting:
      std::snprintf(text, sizeof text, "%s connection is started", DirectionWord(argument));
      break;
    case kBwtEventAttempt: {
      const std::string host =
          Shown(endpoint ? endpoint->GetHost() : nullptr, kMaxAttemptHostChars);
      const std::string protocol =
          Shown(endpoint ? endpoint->GetProtocol() : nullptr, kMaxAttemptProtocolChars);
      std::snprintf(text, sizeof text, "attempt #%2ld: host %s, port %u, %s", argument,
                    host.c_str(), endpoint ? static_cast<unsigned>(endpoint->GetPort()) : 0u,
                    protocol.c_str());
      // With a connect count of 3, attempts up to 3 go on and attempt 4 ends the test. OnEvent
      // then replaces the attempt text with the stopped text, but the state stays failed.
      if (wizard_.load(std::memory_order_relaxed) && argument > connect_count_) {
        running_.store(false, std::memory_order_release);
        state = kNetTestStateFailed;
      }
      break;
    }
    case kBwtEventConnected:
      std::snprintf(text, sizeof text, "%s connection is established", DirectionWord(argument));
      break;
    case kBwtEventConnectFailed:
      std::snprintf(text, sizeof text, "%s connection error", DirectionWord(argument));
      // The running flag stays set, so OnEvent still returns true and the test may carry on.
      // Notify clears active_ for this state, though, so a new Start is accepted meanwhile. A
      // refused hello is handled the same way.
      state = kNetTestStateFailed;
      break;
    case kBwtEventHelloSending:
      std::snprintf(text, sizeof text, "starting %s handshake", DirectionWord(argument));
      break;
    case kBwtEventHelloAccepted:
      std::snprintf(text, sizeof text, "%s handshake is passed Ok", DirectionWord(argument));
      break;
    case kBwtEventHelloRefused:
      std::snprintf(text, sizeof text, "handshake error #%u", static_cast<unsigned>(argument));
      state = kNetTestStateFailed;
      break;
    case kBwtEventPacketsStart:
      // Restarts the progress clock so that time spent on connecting and handshakes does not count
      // in the percentage.
      progress_start_ms_ = now_ms;
      std::snprintf(text, sizeof text, "%s", kProgressText);
      state = kNetTestStateProgress;
      break;
    case kBwtEventFinished:
      std::snprintf(text, sizeof text, "Test is finished");
      line.progress = 100;
      line.result = Record();
      state = kNetTestStateFinished;
      break;
    case kBwtEventThreadFailed:
      std::snprintf(text, sizeof text, "Test was not finished properly");
      state = kNetTestStateFailed;
      break;
    default:
      // An unknown event ends the test. Its text is still empty here, and OnEvent fills in the
      // stopped text.
      running_.store(false, std::memory_order_release);
      state = kNetTestStateFailed;
      break;
  }
  SetNetworkTestText(line, text, kNetworkTestTextBytes);
  return state;
}

// Info and progress lines are just posted to the window. A final line first has its outcome saved;
// a failed one is stored with its date and a zeroed result.
void NetworkTest::Notify(uint32_t key, int state) {
  if (state == kNetTestStateFinished || state == kNetTestStateFailed) {
    const std::string date = DateText(std::time(nullptr));
    NetworkTestRecord stored{};
    SetNetworkTestText(stored, date, kMaxNetworkTestDateChars);
    if (state == kNetTestStateFinished) {
      report_ = FormatNetworkTestReport(Record(), date);
      // Cuts the table to 2559 characters at most, one below the limit.
      if (report_.size() >= kNetworkTestReportBytes) report_.resize(kNetworkTestReportBytes - 1);
      // Posted after report_ is filled. ReportText takes lock_, so a reader on the session thread
      // gets the complete table.
      if (session_thread_ != 0) {
        kx::Message message;
        message.msg = WM_KX_NETTEST;
        kx::PostThreadMessage(session_thread_, message);
      }
      stored.result = Record();
    }
    SaveStoredNetworkTest(stored);
    // Cleared before the window is told, so a program that reacts to the final line by calling
    // Start is not answered with 1.
    active_.store(false, std::memory_order_release);
  }
  if (window_.post != nullptr) {
    window_.post(window_.user, WM_KX_NETTEST, key, state);
  }
}

}  // namespace morvelta
