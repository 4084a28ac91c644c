#pragma once

// What the broker saw, for the control connection's "report" and "wait" commands: every
// hello (name, direction, target, the identity part of the credential and whether a key
// followed it, never the key itself), every stream hello (its fields and bytes), keep-alives per
// client and form, envelopes per broker service, the envelopes it read, and counters of refusals
// and relays.
//
// Threads: every call may come from any thread (one lock).

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/broker/hello_answer.h"

namespace kxbroker {

// Counter names, as "report" prints them.
inline constexpr char kCounterConnects[] = "connects";  // CONNECT headers answered
inline constexpr char kCounterBadConnects[] = "bad-connects";
inline constexpr char kCounterBadHandshakes[] = "bad-handshakes";  // checksum, length, closed
inline constexpr char kCounterUnknownHandshakes[] = "unknown-handshakes";
inline constexpr char kCounterBadHellos[] = "bad-hellos";
inline constexpr char kCounterBadEnvelopes[] = "bad-envelopes";
inline constexpr char kCounterForged[] = "forged";  // source is not the link's client
inline constexpr char kCounterRelayed[] = "relayed";
inline constexpr char kCounterReturned[] = "returned";
inline constexpr char kCounterDropped[] = "dropped";
inline constexpr char kCounterLogAnswers[] = "log-answers";
inline constexpr char kCounterStrayBytes[] = "stray-bytes";  // sent on a client's read link
// The stream relay.
inline constexpr char kCounterStreamHellos[] = "stream-hellos";      // parsed, whatever the answer
inline constexpr char kCounterStreamFull[] = "stream-full";          // closed: too many at once
inline constexpr char kCounterStreamReplaced[] = "stream-replaced";  // by an identical hello
inline constexpr char kCounterStreamFrames[] = "stream-frames";      // read from senders
inline constexpr char kCounterStreamKeepAlives[] = "stream-keepalives";  // of those
inline constexpr char kCounterStreamKeepAlivesDropped[] = "stream-keepalives-dropped";
inline constexpr char kCounterStreamUnrouted[] = "stream-unrouted";  // no receiver took it
// A receiver disconnected because its queue was full.
inline constexpr char kCounterStreamOverflows[] = "stream-overflows";
// A length above the bound or a frame cut short: the sender's connection is closed.
inline constexpr char kCounterStreamBadFrames[] = "stream-bad-frames";
// A payload whose checksum does not match: passed on unchanged, the receiver judges it.
inline constexpr char kCounterStreamDamagedFrames[] = "stream-damaged-frames";
// A video piece left out on purpose (the "stream-drop-video" switch).
inline constexpr char kCounterStreamVideoDropped[] = "stream-video-dropped";
// Passed on from a sender: a key request (a one-byte control packet), and the first piece of
// a key frame.
inline constexpr char kCounterStreamKeyRequests[] = "stream-key-requests";
inline constexpr char kCounterStreamKeyFrames[] = "stream-key-frames";

// What the relay did with a sender's frame worth following in order ("stream-events").
inline constexpr char kStreamEventDrop[] = "drop";
inline constexpr char kStreamEventKeyRequest[] = "key-request";
inline constexpr char kStreamEventKeyFrame[] = "key-frame";

// Forms of a keep-alive.
inline constexpr char kKeepAliveContainer[] = "container";
inline constexpr char kKeepAliveByte[] = "byte";

struct HelloRecord {
  std::string name;
  int direction = 0;
  std::string target;
  // The first 32 characters of the credential when they are hex digits; empty for an empty
  // credential, "?" for one that does not start that way.
  std::string identity;
  bool key = false;  // characters followed the identity
  int version = 0;   // of the hello's handshake header
  HelloAnswer answer;
  bool through_connect = false;
};

struct StreamHelloRecord {
  int kind = 0;
  std::string conference;
  std::string own_user;
  std::string other_user;
  std::string endpoint;
  std::string tracks;          // as FormatTrackList gives them
  int version = 0;             // of the hello's handshake header
  std::string answer;          // accept, refuse or silent
  std::vector<uint8_t> bytes;  // the whole handshake, header and body
};

// One of them: the send connection's id and own user, and the event's name.
struct StreamEventRecord {
  uint64_t link = 0;
  std::string own_user;
  const char* what = "";
};

struct EnvelopeRecord {
  std::string from;  // the client whose link it came on
  std::string source;
  std::string destination;
  std::string service;  // destination service
  int kind = 0;
  uint32_t id = 0;
  uint32_t ttl_ms = 0;
  size_t bytes = 0;
};

// The identity and key parts of a credential text, as HelloRecord keeps them.
void SplitCredential(std::string_view credential, std::string& identity, bool& key);

class BrokerReport {
 public:
  void AddHello(HelloRecord hello);
  void AddKeepAliveIn(const std::string& client, const char* form);
  void AddKeepAliveOut(const std::string& client);
  void AddServiceEnvelope(const std::string& service);
  void AddStreamHello(StreamHelloRecord hello);
  void AddEnvelope(EnvelopeRecord envelope);
  void AddLogAnswer(const std::string& client, size_t log_bytes);
  void AddStreamEvent(StreamEventRecord event);
  void Count(const char* counter, uint64_t n = 1);

  size_t Hellos() const;
  uint64_t KeepAlivesIn(const std::string& client, std::string_view form = {}) const;
  uint64_t KeepAlivesOut(const std::string& client) const;
  uint64_t ServiceEnvelopes(const std::string& service) const;
  uint64_t Counter(const std::string& counter) const;

  // The stream events in the order they happened (the latest ones when there were many).
  std::vector<StreamEventRecord> StreamEvents() const;

  // The whole report as lines (without the final "end").
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<HelloRecord> hellos_;
  size_t hello_total_ = 0;
  std::deque<StreamHelloRecord> stream_hellos_;
  std::map<std::pair<std::string, std::string>, uint64_t> keepalives_in_;
  std::map<std::string, uint64_t> keepalives_out_;
  std::map<std::string, uint64_t> services_;
  std::deque<EnvelopeRecord> envelopes_;
  std::deque<std::pair<std::string, size_t>> log_answers_;
  std::deque<StreamEventRecord> stream_events_;
  std::map<std::string, uint64_t> counters_;
};

}  // namespace kxbroker
