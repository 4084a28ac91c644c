/*
 * Keeps the current rules for answering hellos and turns them into one decision per hello. Text
 * settings pass through ApplyBandwidthAnswer, which checks a value before storing it;
 * BandwidthAnswers wraps that in a lock and hands out snapshots through Next. Held replies are
 * tied to a release counter: each decision records the count it saw, and a higher count lets it
 * go.
 */
#include "tools/broker/bandwidth_answer.h"

#include <charconv>

#include "tools/broker/bandwidth_constants.h"

namespace kxbroker {
namespace {

constexpr int64_t kMaxBusyHellos = 1000000;
constexpr int64_t kMaxWrongLengthAfter = 1ll << 31;

// A decimal number 0..max.
bool ParseNumber(std::string_view text, int64_t max, int64_t& out) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

bool IsBandwidthAnswerKey(std::string_view key) {
  return key == "reply" || key == "busy" || key == "wrong-length" || key == "after-reply" ||
         key == "hold";
}

bool ApplyBandwidthAnswer(std::string_view key, std::string_view value, BandwidthAnswer& answer,
                          std::string& error) {
  // Built step by step: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + string.
  std::string shown(1, '"');
  shown.append(value);
  shown.push_back('"');
  if (key == "reply") {
    int64_t result = 0;
    if (value == "accept") {
      answer.reply = true;
      answer.result = kBandwidthReplyAccepted;
    } else if (value == "silent") {
      // The result byte keeps its old value here; it has no effect on the set reply until a later
      // "reply" turns answering back on.
      answer.reply = false;
    } else if (ParseNumber(value, 255, result)) {
      answer.reply = true;
      answer.result = static_cast<uint8_t>(result);
    } else {
      error = "bad reply " + shown + " (accept, silent or 0..255)";
      return false;
    }
    return true;
  }
  if (key == "busy") {
    int64_t busy = 0;
    if (!ParseNumber(value, kMaxBusyHellos, busy)) {
      error = "bad busy " + shown + " (0.." + std::to_string(kMaxBusyHellos) + ")";
      return false;
    }
    // Replaces what is left of an earlier count rather than adding to it; 0 ends the busy answers.
    answer.busy_first = static_cast<uint32_t>(busy);
    return true;
  }
  if (key == "wrong-length") {
    int64_t after = -1;
    // "off" skips the parse and keeps the -1 that means never, whereas 0 is a real count: no good
    // frame comes before the wrong one.
    if (value != "off" && !ParseNumber(value, kMaxWrongLengthAfter, after)) {
      error = "bad wrong-length " + shown + " (off or a frame count)";
      return false;
    }
    answer.wrong_length_after = after;
    return true;
  }
  if (key == "after-reply") {
    if (value != "send" && value != "silent") {
      error = "bad after-reply " + shown + " (send or silent)";
      return false;
    }
    answer.silent_after_reply = value == "silent";
    return true;
  }
  if (key == "hold") {
    if (value != "on" && value != "off") {
      error = "bad hold " + shown + " (on or off)";
      return false;
    }
    answer.hold = value == "on";
    return true;
  }
  error = "unknown bandwidth key \"" + std::string(key) + "\"";
  return false;
}

std::string FormatBandwidthReply(bool reply, uint8_t result) {
  if (!reply) return "silent";
  return result == kBandwidthReplyAccepted ? "accept" : std::to_string(result);
}

bool BandwidthAnswers::Apply(std::string_view key, std::string_view value, std::string& error) {
  bool release = false;
  {
    std::lock_guard lock(mutex_);
    // The key is applied to a copy, so a refused value leaves the shared answer as it was.
    BandwidthAnswer changed = answer_;
    if (!ApplyBandwidthAnswer(key, value, changed, error)) return false;
    release = answer_.hold && !changed.hold;
    answer_ = changed;
  }
  // Must follow the store of the new answer. Were the count raised first, a Next in between would
  // still see hold set, record the raised count and wait for yet another release.
  if (release) Release();
  return true;
}

BandwidthDecision BandwidthAnswers::Next() {
  std::lock_guard lock(mutex_);
  BandwidthDecision decision;
  decision.reply = answer_.reply;
  decision.result = answer_.result;
  // Busy overrides even a silent reply. With busy_first 2, two hellos get busy and the third gets
  // the set reply; hold applies to the busy ones too.
  if (answer_.busy_first > 0) {
    --answer_.busy_first;
    decision.reply = true;
    decision.result = kBandwidthReplyBusy;
  }
  decision.wrong_length_after = answer_.wrong_length_after;
  decision.silent_after_reply = answer_.silent_after_reply;
  decision.hold = answer_.hold;
  // A decision that saw count 4 is released once the count reaches 5, while a hello decided after
  // that release records 5 and waits for the next.
  decision.releases_seen = releases_.load(std::memory_order_acquire);
  return decision;
}

void BandwidthAnswers::Release() { releases_.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kxbroker
