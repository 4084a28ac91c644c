/*
 * Collects what the broker saw under one mutex and hands it back as numbers, copies or text lines.
 * The lists keep the latest kMaxReportEntries records, while the maps of counts have no such bound
 * and grow with the number of distinct names. The class's methods lock for their whole body and
 * work on the members directly instead of calling each other, since one thread must not lock a
 * std::mutex twice. Results are returned by value, so they stay valid after the lock is gone.
 */
#include "tools/broker/broker_report.h"

#include <cctype>

#include "tools/broker/broker_constants.h"
#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

constexpr size_t kIdentityChars = 32;

// Drops the oldest before adding, so a list stays within kMaxReportEntries: the 4097th record
// pushes out the first.
template <typename T>
void PushBounded(std::deque<T>& list, T item) {
  if (list.size() >= kMaxReportEntries) list.pop_front();
  list.push_back(std::move(item));
}

}  // namespace

// Exactly 32 hex digits give an identity without a key; with 33 characters `key` turns true,
// whatever the last one is. One to 31 characters, or a non-digit among the first 32, give "?".
// Characters past the 32nd are not copied.
void SplitCredential(std::string_view credential, std::string& identity, bool& key) {
  key = false;
  if (credential.empty()) {
    identity.clear();
    return;
  }
  // A one-character fill, not a literal: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // assigning a short literal.
  if (credential.size() < kIdentityChars) {
    identity.assign(1, '?');
    return;
  }
  for (size_t i = 0; i < kIdentityChars; ++i) {
    // The cast matters: isxdigit is undefined for a negative char other than EOF, and a byte above
    // 127 may be one.
    if (!std::isxdigit(static_cast<unsigned char>(credential[i]))) {
      identity.assign(1, '?');
      return;
    }
  }
  identity.assign(credential.substr(0, kIdentityChars));
  key = credential.size() > kIdentityChars;
}

void BrokerReport::AddHello(HelloRecord hello) {
  std::lock_guard lock(mutex_);
  PushBounded(hellos_, std::move(hello));
  // Counts on when the list is full: after 5000 hellos the list holds 4096 and Hellos() returns
  // 5000.
  ++hello_total_;
}

void BrokerReport::AddKeepAliveIn(const std::string& client, const char* form) {
  std::lock_guard lock(mutex_);
  ++keepalives_in_[{client, form}];
}

void BrokerReport::AddKeepAliveOut(const std::string& client) {
  std::lock_guard lock(mutex_);
  ++keepalives_out_[client];
}

void BrokerReport::AddServiceEnvelope(const std::string& service) {
  std::lock_guard lock(mutex_);
  ++services_[service];
}

void BrokerReport::AddStreamHello(StreamHelloRecord hello) {
  std::lock_guard lock(mutex_);
  PushBounded(stream_hellos_, std::move(hello));
  ++counters_[kCounterStreamHellos];
}

void BrokerReport::AddEnvelope(EnvelopeRecord envelope) {
  std::lock_guard lock(mutex_);
  PushBounded(envelopes_, std::move(envelope));
}

void BrokerReport::AddLogAnswer(const std::string& client, size_t log_bytes) {
  std::lock_guard lock(mutex_);
  PushBounded(log_answers_, {client, log_bytes});
  ++counters_[kCounterLogAnswers];
}

// The record's `what` is a pointer, not a copy, so it must point to text that outlives the record
// and its copies, as the kStreamEvent constants do.
void BrokerReport::AddStreamEvent(StreamEventRecord event) {
  std::lock_guard lock(mutex_);
  PushBounded(stream_events_, std::move(event));
}

std::vector<StreamEventRecord> BrokerReport::StreamEvents() const {
  std::lock_guard lock(mutex_);
  return {stream_events_.begin(), stream_events_.end()};
}

void BrokerReport::Count(const char* counter, uint64_t n) {
  std::lock_guard lock(mutex_);
  // A counter comes into being at its first use, even with n = 0, and has a report line from then
  // until Clear.
  counters_[counter] += n;
}

size_t BrokerReport::Hellos() const {
  std::lock_guard lock(mutex_);
  return hello_total_;
}

uint64_t BrokerReport::KeepAlivesIn(const std::string& client, std::string_view form) const {
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const auto& [key, count] : keepalives_in_) {
    // An empty form adds up all of the client's forms: 3 "container" and 2 "byte" give 5, while
    // form "byte" gives 2.
    if (key.first == client && (form.empty() || key.second == form)) total += count;
  }
  return total;
}

uint64_t BrokerReport::KeepAlivesOut(const std::string& client) const {
  std::lock_guard lock(mutex_);
  // Looked up with find, so asking about an unknown client gives 0 without adding an entry to the
  // report.
  const auto it = keepalives_out_.find(client);
  return it == keepalives_out_.end() ? 0 : it->second;
}

uint64_t BrokerReport::ServiceEnvelopes(const std::string& service) const {
  std::lock_guard lock(mutex_);
  const auto it = services_.find(service);
  return it == services_.end() ? 0 : it->second;
}

uint64_t BrokerReport::Counter(const std::string& counter) const {
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(counter);
  return it == counters_.end() ? 0 : it->second;
}

// Lists come oldest first and maps in key order. Stream events are not among the lines;
// StreamEvents() returns them. Form and counter names are printed unescaped, so they must hold no
// blanks.
std::vector<std::string> BrokerReport::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const HelloRecord& h : hellos_) {
    lines.push_back("hello name=" + EscapeWord(h.name) +
                    " direction=" + std::to_string(h.direction) +
                    " target=" + EscapeWord(h.target) + " identity=" + EscapeWord(h.identity) +
                    " key=" + (h.key ? "1" : "0") + " version=" + std::to_string(h.version) +
                    " answer=" + h.answer.Format() + " connect=" + (h.through_connect ? "1" : "0"));
  }
  for (const StreamHelloRecord& h : stream_hellos_) {
    lines.push_back("stream-hello kind=" + std::to_string(h.kind) +
                    " conference=" + EscapeWord(h.conference) + " own=" + EscapeWord(h.own_user) +
                    " other=" + EscapeWord(h.other_user) + " endpoint=" + EscapeWord(h.endpoint) +
                    " tracks=" + h.tracks + " version=" + std::to_string(h.version) +
                    " answer=" + h.answer + " hex=" + ToHex(h.bytes));
  }
  for (const auto& [key, count] : keepalives_in_) {
    lines.push_back("keepalive-in name=" + EscapeWord(key.first) + " form=" + key.second +
                    " count=" + std::to_string(count));
  }
  for (const auto& [client, count] : keepalives_out_) {
    lines.push_back("keepalive-out name=" + EscapeWord(client) + " count=" + std::to_string(count));
  }
  for (const auto& [service, count] : services_) {
    lines.push_back("service name=" + EscapeWord(service) + " count=" + std::to_string(count));
  }
  for (const EnvelopeRecord& e : envelopes_) {
    lines.push_back("envelope from=" + EscapeWord(e.from) + " src=" + EscapeWord(e.source) +
                    " dst=" + EscapeWord(e.destination) + " service=" + EscapeWord(e.service) +
                    " kind=" + std::to_string(e.kind) + " id=" + std::to_string(e.id) +
                    " ttl=" + std::to_string(e.ttl_ms) + " bytes=" + std::to_string(e.bytes));
  }
  for (const auto& [client, bytes] : log_answers_) {
    lines.push_back("log-answer name=" + EscapeWord(client) + " bytes=" + std::to_string(bytes));
  }
  for (const auto& [counter, value] : counters_) {
    lines.push_back("counter name=" + counter + " value=" + std::to_string(value));
  }
  return lines;
}

// hello_total_ has to go back to 0 together with the list, and one lock over all of it keeps other
// threads from seeing a half-cleared report.
void BrokerReport::Clear() {
  std::lock_guard lock(mutex_);
  hellos_.clear();
  hello_total_ = 0;
  stream_hellos_.clear();
  keepalives_in_.clear();
  keepalives_out_.clear();
  services_.clear();
  envelopes_.clear();
  log_answers_.clear();
  stream_events_.clear();
  counters_.clear();
}

}  // namespace kxbroker
