/*
 * Turns a client's JSON output lines into presented pictures and packet tallies, and judges
 * picture sequences by frame counters that wrap at 16 bits. The list that PicturesIn builds feeds
 * CountersIncrease and ShareArrived, which both measure distance through StepsAfter and rely on
 * the pictures' order. TapCounts reads the raw lines directly.
 */
#include "tests/integration/media/media_lines.h"

#include <set>
#include <utility>

namespace kx::testing {
namespace {

// 65536 divides 2^32, so the unsigned subtraction below stays right across a wrap: from 65535 to 2
// gives 3.
constexpr uint32_t kCounterRange = 1u << 16;

// How far `to` lies after `from` on the 16-bit counter circle.
uint32_t StepsAfter(uint32_t from, uint32_t to) { return (to - from) % kCounterRange; }

}  // namespace

std::vector<PresentedPicture> PicturesIn(const std::vector<Json>& lines,
                                         const std::string& window) {
  std::vector<PresentedPicture> pictures;
  for (const Json& line : lines) {
    // The presence test comes first because `[]` on a const line needs the key to exist. A missing
    // "code" counts as false.
    if (!line.contains("render") || line["render"] != window || line.value("code", false) != true) {
      continue;
    }
    pictures.push_back({line["counter"].get<uint32_t>(), line["capture_ms"].get<uint32_t>(),
                        line["present_ms"].get<uint32_t>(), line.value("latency_ms", 0u)});
  }
  return pictures;
}

bool CountersIncrease(const std::vector<PresentedPicture>& pictures) {
  for (size_t i = 1; i < pictures.size(); ++i) {
    const uint32_t step = StepsAfter(pictures[i - 1].counter, pictures[i].counter);
    // From 65535 to 0 is a step of 1 and passes; from 10 back to 9 is 65535 and fails, as does a
    // repeated counter.
    if (step == 0 || step >= kCounterRange / 2) return false;
  }
  return true;
}

double ShareArrived(const std::vector<PresentedPicture>& sent,
                    const std::vector<PresentedPicture>& received) {
  if (received.empty()) return 0;
  const uint32_t first = received.front().counter;
  // With 65530 first and 4 last the span is 10, so the range may cross the wrap but must stay
  // within one circle.
  const uint32_t span = StepsAfter(first, received.back().counter);
  // A frame is known by its counter and its capture time together: another camera's counter
  // may pass the same values at nearly the same time.
  std::set<std::pair<uint32_t, uint32_t>> arrived;
  for (const PresentedPicture& picture : received) {
    arrived.insert({picture.counter, picture.capture_ms});
  }
  size_t expected = 0;
  size_t found = 0;
  std::set<uint32_t> counted;
  for (const PresentedPicture& picture : sent) {
    // Counters outside the range are dropped before the insert, so only those inside it enter
    // `counted`. The first sent picture with a counter stands for it.
    if (StepsAfter(first, picture.counter) > span || !counted.insert(picture.counter).second) {
      continue;
    }
    ++expected;
    // A set's count is 0 or 1, so `found` cannot exceed `expected`.
    found += arrived.count({picture.counter, picture.capture_ms});
  }
  return expected == 0 ? 0 : static_cast<double>(found) / static_cast<double>(expected);
}

std::map<std::pair<std::string, int>, uint64_t> TapCounts(const std::vector<Json>& lines) {
  std::map<std::pair<std::string, int>, uint64_t> counts;
  for (const Json& line : lines) {
    if (!line.contains("track") || !line.contains("stream")) continue;
    ++counts[{line["stream"].get<std::string>(), line["track"].get<int>()}];
  }
  return counts;
}

}  // namespace kx::testing
