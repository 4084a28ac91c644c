/*
 * Reads, writes and judges the answers given to transport hellos, and hands them out from a
 * script. Parse turns one comma-separated text into an answer, Replace installs a list of them and
 * rewinds it, and each Next yields the current one and moves on.
 */
#include "tools/broker/hello_answer.h"

#include <charconv>

namespace kxbroker {
namespace {

template <typename T>
bool ParseNumber(std::string_view text, uint32_t max, T& out) {
  // Parsed wider than the target field so that 256 for a byte is refused by the range check, not
  // wrapped to 0. The end check refuses trailing characters such as "4x".
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

}  // namespace

bool HelloAnswer::Accepts() const {
  // At version 3 and below the byte is a success flag.
  if (version <= morvelta::kLastFlagReplyVersion) return result != 0;
  return result == morvelta::kTransportReplyAccepted;
}

bool HelloAnswer::KeepsAlive() const { return version >= 2 && interval_ms != 0 && count != 0; }

bool HelloAnswer::Parse(std::string_view text, HelloAnswer& out) {
  HelloAnswer answer;
  std::string_view fields[4];
  size_t n = 0;
  while (true) {
    const size_t comma = text.find(',');
    // A fifth field is refused. With "4,2" the loop ends at n = 2, so interval and count keep
    // their defaults.
    if (n == 4) return false;
    fields[n++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!ParseNumber(fields[0], 255, answer.result)) return false;
  if (n > 1 && !ParseNumber(fields[1], morvelta::kMaxHandshakeVersion, answer.version)) {
    return false;
  }
  if (n > 2 && !ParseNumber(fields[2], 65535, answer.interval_ms)) return false;
  if (n > 3 && !ParseNumber(fields[3], 255, answer.count)) return false;
  // `out` is written only once every field has passed, so a failed parse leaves it as it was.
  out = answer;
  return true;
}

std::string HelloAnswer::Format() const {
  return std::to_string(result) + "," + std::to_string(version) + "," +
         std::to_string(interval_ms) + "," + std::to_string(count);
}

void HelloAnswers::Replace(std::vector<HelloAnswer> script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  next_ = 0;
}

HelloAnswer HelloAnswers::Next() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return HelloAnswer();
  const HelloAnswer answer = script_[next_];
  // The index stops at the last entry, which then repeats.
  if (next_ + 1 < script_.size()) ++next_;
  return answer;
}

}  // namespace kxbroker
