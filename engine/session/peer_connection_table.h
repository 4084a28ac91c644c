#pragma once

// PeerConnectionTable: the participants of a group conference as the broker announced them.
// Every announcement ("ReceiverConnected") becomes a pending event under a new event id, which
// the program hears of and the receivers later take (GetReceiverState): a new participant's
// stream is opened then, a change hands out the new media filter, a departure ends the
// participant. The participants whose streams were opened form the active map, by user name.
//
// Bounds: at most kMaxPendingParticipantEvents events; beyond that the oldest spent ones
// (taken, left or of no kind) go first, then the oldest of any state. Event ids count on and
// are never handed out twice while the table lives.
//
// Threads: every call from any thread, under the table's own lock. Take opens a new
// participant's stream with that lock released (the connect may wait up to 20 s), marking
// the event as connecting meanwhile; a second Take of it answers 0 until the first returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/net/stream/receive_channel.h"
#include "engine/session/client_caps.h"

namespace morvelta {

// Announcements ("ReceiverConnected" "Result").
inline constexpr int32_t kParticipantNew = 2;
inline constexpr int32_t kParticipantLeft = 3;
inline constexpr int32_t kParticipantChanged = 4;

// Participant states.
inline constexpr int32_t kPeerStateNone = 0;
inline constexpr int32_t kPeerStateNew = 1;
inline constexpr int32_t kPeerStateChanged = 2;
inline constexpr int32_t kPeerStateLeft = 3;
inline constexpr int32_t kPeerStateTaken = 4;

// A participant's stream comes through the conference's broker ("Type" 1), else by direct UDP.
inline constexpr int32_t kPeerTypeBroker = 1;

// Take's answers.
inline constexpr int kReceiverUnknown = -1;
inline constexpr int kReceiverConnectFailed = -4;
inline constexpr int kReceiverNothing = 0;
inline constexpr int kReceiverOpened = 1;
inline constexpr int kReceiverChanged = 2;
inline constexpr int kReceiverLeft = 3;

inline constexpr std::size_t kMaxPendingParticipantEvents = 1024;

struct ParticipantRecord {
  std::string user_name;    // the participant
  std::string conference;   // the conference it was announced in
  std::string own_user;     // this user (streams through the broker)
  std::string stream_name;  // the participant's stream at the broker
  std::string broker;       // the broker the stream comes through
  std::string host;         // direct streams
  int32_t port = 0;         // direct streams
  int32_t media_filter = 0;
  int32_t type = 0;
  int32_t state = kPeerStateNone;
  ClientCaps caps;
};

class PeerConnectionTable {
 public:
  // Opens a new participant's stream for `record`; null when it did not connect.
  using Connector = std::function<std::unique_ptr<ReceiveChannel>(const ParticipantRecord&)>;

  PeerConnectionTable() = default;
  PeerConnectionTable(const PeerConnectionTable&) = delete;
  PeerConnectionTable& operator=(const PeerConnectionTable&) = delete;

  // Stores announcement `announced` ("Result") as a pending event; its id.
  int32_t Add(int32_t announced, ParticipantRecord record);

  // The receivers take event `id` (name emptied first): -1 unknown; 1 a new participant's
  // stream opened by `connect` and handed over, with its filter and name (the participant
  // joins the active map); -4 it did not connect (the event stays new); 2 a changed filter
  // and the name; 3 the name of a participant that left (it leaves the active map); 0 taken
  // before, of no kind, or being connected by another call.
  int Take(int32_t id, std::string* name, std::unique_ptr<ReceiveChannel>* channel,
           uint32_t* filter, const Connector& connect);
  // Looks only: the media filter and name of a new or changed event; 0 and the name of a
  // left one; 0 and "" otherwise.
  uint32_t Peek(int32_t id, std::string* name) const;

  // An active participant's media filter.
  bool ActiveFilter(std::string_view user, uint32_t* filter) const;
  bool IsActive(std::string_view user) const;
  // The capabilities of `user`: the active record, else the newest event that did not end
  // the participant.
  std::optional<ClientCaps> CapsOf(std::string_view user) const;

  // Both maps emptied; the ids count on.
  void Clear();

  // For tests.
  std::optional<ParticipantRecord> Event(int32_t id) const;
  std::size_t pending_count() const;
  std::size_t active_count() const;
  int32_t last_event_id() const;

 private:
  struct Pending {
    ParticipantRecord record;
    int32_t announced = 0;  // kParticipantNew, ...Left, ...Changed, or another Result
    bool connecting = false;
  };
  void DropOldest();

  mutable std::mutex mutex_;
  std::map<int32_t, Pending> pending_;
  std::map<std::string, ParticipantRecord, std::less<>> active_;
  int32_t last_event_id_ = 0;
};

}  // namespace morvelta
