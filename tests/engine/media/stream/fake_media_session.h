/*
 * Answers each session call from public fields that the test fills in beforehand, and appends some
 * calls' arguments to vectors that it reads afterwards. Channels are owned here until a call moves
 * them out, which leaves null behind for the next caller. No lock guards any of this.
 */
#pragma once

// The session as the sender and the receivers see it, scripted by the test: the formats it
// negotiates, the channels it hands out once, and a record of what it was told.
// Thread-safe enough for the tests: calls come from the test's thread only.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/stream/media_session.h"

namespace morvelta::testing {

struct ReportedConference {
  uint64_t sent_bytes = 0;
  uint64_t received_bytes = 0;
  uint64_t connected_ms = 0;
};

struct ParticipantEvent {
  int answer = 0;
  std::string name;
  std::unique_ptr<MediaChannel> channel;
  uint32_t filter = 0;
};

class FakeMediaSession final : public MediaSession {
 public:
  int SetClientCaps(const MediaFormat& send_format) override {
    caps.push_back(send_format);
    return caps_answer;
  }
  // The format is written whatever negotiation_answer says, so a scripted failure still fills out,
  // which must not be null.
  int NegotiateMediaFormat(const char* user, MediaFormat* out) override {
    // A null user is recorded as an empty string, because a std::string cannot be built from null.
    negotiated_for.emplace_back(user != nullptr ? user : "");
    *out = negotiated;
    return negotiation_answer;
  }
  std::string GetOwnName() override { return own_name; }
  std::string GetOtherName() override { return other_name; }
  std::unique_ptr<MediaChannel> TakeSendStream() override { return std::move(send_stream); }
  std::unique_ptr<MediaChannel> TakeReceiveStream() override { return std::move(receive_stream); }
  // An unknown id answers 0 and leaves the outputs untouched. A known event is spent, not erased:
  // scripted with answer 1, it returns 1 and gives up its channel on the first call, then returns
  // 0 on the second while still writing the name, the filter and a null channel.
  int GetReceiverState(int32_t event_id, std::string* name, std::unique_ptr<MediaChannel>* channel,
                       uint32_t* filter) override {
    auto it = events.find(event_id);
    if (it == events.end()) return 0;
    ParticipantEvent& event = it->second;
    if (name != nullptr) *name = event.name;
    // A caller that passes null here leaves the channel in the event, although the answer is spent
    // all the same.
    if (channel != nullptr) *channel = std::move(event.channel);
    if (filter != nullptr) *filter = event.filter;
    const int answer = event.answer;
    event.answer = 0;  // handed out once
    return answer;
  }
  int ConnectReceiver(const char* participant, uint32_t filter) override {
    connect_requests.emplace_back(participant != nullptr ? participant : "", filter);
    return 0;
  }
  // The filter is written only for a participant in the map; a null user is looked up as the empty
  // name.
  bool GetParticipantStatus(const char* user, uint32_t* filter) override {
    auto it = participants.find(user != nullptr ? user : "");
    if (it == participants.end()) return false;
    if (filter != nullptr) *filter = it->second;
    return true;
  }
  int32_t PeerReceiveBandwidth() override { return peer_bandwidth_kbps; }
  void ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes,
                            uint64_t connected_ms) override {
    reports.push_back({sent_bytes, received_bytes, connected_ms});
  }

  // Script.
  int caps_answer = 0;
  MediaFormat negotiated;
  int negotiation_answer = 0;
  std::string own_name = "me";
  std::string other_name = "peer";
  std::unique_ptr<MediaChannel> send_stream;
  std::unique_ptr<MediaChannel> receive_stream;
  std::map<int32_t, ParticipantEvent> events;
  std::map<std::string, uint32_t> participants;
  int32_t peer_bandwidth_kbps = 2048;

  // Record.
  std::vector<MediaFormat> caps;
  std::vector<std::string> negotiated_for;
  std::vector<std::pair<std::string, uint32_t>> connect_requests;
  std::vector<ReportedConference> reports;
};

}  // namespace morvelta::testing
