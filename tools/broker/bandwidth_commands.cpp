/*
 * Maps "bwt-" control commands onto the answer settings and the run records. Execute strips the
 * prefix, passes setting keys to BandwidthAnswers, and reads listings and totals from
 * BandwidthRuns. Wait polls those totals on the calling thread until its condition holds, the time
 * runs out or the broker stops, so it blocks its control connection's thread meanwhile.
 */
#include "tools/broker/bandwidth_commands.h"

#include <charconv>
#include <chrono>
#include <functional>
#include <thread>

namespace kxbroker {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kPrefix = "bwt-";
constexpr uint32_t kMaxWaitMs = 120000;
constexpr auto kWaitStep = std::chrono::milliseconds(5);

Lines Ok(const std::string& detail = "") { return {detail.empty() ? "ok" : "ok " + detail}; }
Lines Error(const std::string& why) { return {"error " + why}; }

bool ParseU64(std::string_view text, uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end check refuses trailing characters, but out may have been written by then, so callers
  // use it only after true.
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

BandwidthCommands::BandwidthCommands(BandwidthAnswers& answers, const BandwidthRuns& runs,
                                     const BrokerReport& report, const std::atomic<bool>& stopping)
    : answers_(answers), runs_(runs), report_(report), stopping_(stopping) {}

std::optional<Lines> BandwidthCommands::Execute(std::span<const std::string_view> words) {
  if (words.empty() || words[0].substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view command = words[0].substr(kPrefix.size());
  const size_t n = words.size();
  // A known key with a wrong number of words falls through to the nullopt at the end, as an
  // unknown command does.
  if (IsBandwidthAnswerKey(command) && n == 2) {
    std::string error;
    return answers_.Apply(command, words[1], error) ? Ok() : Error(error);
  }
  if (command == "release" && n == 1) {
    answers_.Release();
    return Ok();
  }
  if (command == "runs" && n == 1) {
    Lines lines = runs_.Lines();
    lines.push_back("end");
    return lines;
  }
  if (command == "summary" && n == 1) {
    const BandwidthSummary s = runs_.Summary();
    return Ok("hellos=" + std::to_string(s.hellos) + " open=" + std::to_string(s.open) +
              " max-open=" + std::to_string(s.max_open) + " ended=" + std::to_string(s.ended) +
              " held=" + std::to_string(s.held));
  }
  if (command == "wait") return Wait(words);
  return std::nullopt;
}

Lines BandwidthCommands::Wait(std::span<const std::string_view> words) {
  uint64_t count = 0;
  uint64_t ms = 0;
  if (words.size() != 4 || !ParseU64(words[2], count) || !ParseU64(words[3], ms)) {
    return Error("bad wait");
  }
  const std::string_view what = words[1];
  std::function<bool()> done;
  if (what == "hellos") {
    done = [&] { return runs_.Summary().hellos >= count; };
  } else if (what == "ended") {
    done = [&] { return runs_.Summary().ended >= count; };
  } else if (what == "held") {
    // Unlike hellos and ended, this total goes down again when a reply stops waiting, so a short
    // hold can pass unnoticed between two polls.
    done = [&] { return runs_.Summary().held >= count; };
  } else if (what == "closed") {
    done = [&] {
      // One snapshot keeps open and ended consistent with each other. For count 3, two ended runs
      // plus one bad handshake are enough, provided no run is open.
      const BandwidthSummary s = runs_.Summary();
      return s.open == 0 && s.ended + report_.Counter(kCounterBadHandshakes) >= count;
    };
  } else {
    return Error("bad wait");
  }
  // The cap is applied while the value is still a plain uint64, so a huge MS cannot overflow the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::min<uint64_t>(ms, kMaxWaitMs));
  // The condition is tested before the deadline, so MS 0 still answers ok when it already holds. A
  // stopping broker also answers "timeout".
  while (!done()) {
    if (stopping_.load() || std::chrono::steady_clock::now() >= deadline) return Error("timeout");
    std::this_thread::sleep_for(kWaitStep);
  }
  return Ok();
}

}  // namespace kxbroker
