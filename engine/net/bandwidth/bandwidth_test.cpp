/*
 * Checks a request, builds the runner with its own copy of the settings and runs it on a thread
 * owned by the returned handle. The handle and the runner share one cancel signal, through which
 * Cancel reaches the work in progress. When the runner ends, its answer goes to the caller's slot
 * and then to the handle. A refused request yields no handle, only an answer in the slot.
 */
#include "engine/net/bandwidth/bandwidth_test.h"

#include <cassert>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/bandwidth_runner.h"

namespace morvelta {
namespace {

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

bool ValidRequest(const BandwidthTestRequest& request, const BandwidthTestConfig& config) {
  if (request.result == nullptr || request.server_name == nullptr) return false;
  // Reads at most 256 characters, so an overlong name is refused without looking for its end. With
  // the default limits a duration of 3 s is refused, while 4 and 120 pass.
  const size_t name_chars = ::strnlen(request.server_name, kMaxBwtServerNameChars + 1);
  return name_chars >= 1 && name_chars <= kMaxBwtServerNameChars && request.duration_s >= 0 &&
         static_cast<uint32_t>(request.duration_s) >= config.min_duration_s &&
         static_cast<uint32_t>(request.duration_s) <= config.max_duration_s &&
         InRange(request.packet_bytes, kMinBwtPacketBytes, kMaxBwtPacketBytes) &&
         InRange(request.interval_ms, 0, kMaxBwtIntervalMs);
}

std::unique_ptr<BandwidthTest> Refuse(int* slot, int answer) {
  if (slot != nullptr) *slot = answer;
  return nullptr;
}

}  // namespace

BandwidthTest::BandwidthTest(std::unique_ptr<BandwidthRunner> runner,
                             std::shared_ptr<CancelSignal> cancel, int* result_slot)
    : runner_(std::move(runner)),
      cancel_(std::move(cancel)),
      result_slot_(result_slot),
      answer_(kBwtAnswerRunning) {}

BandwidthTest::~BandwidthTest() {
  // Without the cancel, Join would wait for the test to run its course. The join must complete
  // before the members go, because the thread uses them.
  Cancel();
  Join();
}

void BandwidthTest::Cancel() { cancel_->Cancel(); }

void BandwidthTest::Silence() { cancel_->Silence(); }

void BandwidthTest::Join() {
  // Covers a second Join and a test whose thread was never launched.
  if (!thread_.joinable()) return;
  // A listener call that joined its own test would wait for itself.
  assert(thread_.get_id() != std::this_thread::get_id());
  // Where asserts are compiled out, such a call returns without waiting.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

bool BandwidthTest::Launch() {
  try {
    // The thread keeps a plain pointer to this object, which must therefore stay in place until
    // Join has returned.
    thread_ = std::thread(&BandwidthTest::RunnerMain, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BandwidthTest::RunnerMain() {
  const int answer = runner_->Run();
  if (result_slot_ != nullptr) *result_slot_ = answer;
  // Stored last with release, so whoever reads a final value through answer() also sees the slot
  // and the finished record.
  answer_.store(answer, std::memory_order_release);
}

std::unique_ptr<BandwidthTest> StartBandwidthTest(const BandwidthTestRequest& request,
                                                  const kx::Clock& clock,
                                                  const BandwidthTestConfig& config) {
  // Refused before the record is touched, since its pointer may be null.
  if (!ValidRequest(request, config)) return Refuse(request.result_slot, kBwtAnswerBadArguments);
  *request.result = BandwidthTestResult{};
  PacketPlan plan;
  plan.duration_ms = static_cast<uint32_t>(request.duration_s) * 1000;
  plan.packet_bytes = static_cast<uint32_t>(request.packet_bytes);
  plan.interval_ms = static_cast<uint32_t>(request.interval_ms);
  std::unique_ptr<BandwidthTest> test;
  try {
    auto cancel = std::make_shared<CancelSignal>();
    // Name, plan and config are copied. The record, listener and clock are not, so they must
    // outlive the test.
    auto context = std::make_unique<BandwidthRunContext>(std::string(request.server_name),
                                                         *request.result, request.listener,
                                                         request.mode, plan, clock, config, cancel);
    test = std::make_unique<BandwidthTest>(std::make_unique<BandwidthRunner>(std::move(context)),
                                           std::move(cancel), request.result_slot);
  } catch (const std::bad_alloc&) {
    return Refuse(request.result_slot, kBwtAnswerNoResources);
  }
  // On failure the test is destroyed on return; its destructor finds no thread to join.
  if (!test->Launch()) return Refuse(request.result_slot, kBwtAnswerNoResources);
  return test;
}

}  // namespace morvelta
