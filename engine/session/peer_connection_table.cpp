/*
 * Keeps participant announcements until they are taken, and the participants whose streams were
 * opened. Add files an announcement under a fresh id; Take acts on that id by opening a stream,
 * applying a filter or removing the participant, and marks the event taken. Taken events stay in
 * pending_ until dropped or cleared, and CapsOf still reads them. One mutex guards both maps and
 * the id counter; it is released only while Take runs the connector.
 */
#include "engine/session/peer_connection_table.h"

#include <limits>
#include <utility>

namespace morvelta {
namespace {

// Events in these states are dropped ahead of the rest. A leave counts even before it is taken; a
// new or changed event does not.
bool Spent(int32_t state) {
  return state == kPeerStateTaken || state == kPeerStateLeft || state == kPeerStateNone;
}

}  // namespace

int32_t PeerConnectionTable::Add(int32_t announced, ParticipantRecord record) {
  std::lock_guard lock(mutex_);
  // One Add brings in one event, so dropping one makes enough room.
  if (pending_.size() >= kMaxPendingParticipantEvents) DropOldest();
  // Ids only grow; after the last positive one they start again at 1, skipping any still held
  // (the table never holds more than kMaxPendingParticipantEvents).
  do {
    last_event_id_ = last_event_id_ == std::numeric_limits<int32_t>::max() ? 1 : last_event_id_ + 1;
  } while (pending_.count(last_event_id_) != 0);
  Pending& entry = pending_[last_event_id_];
  entry.record = std::move(record);
  entry.announced = announced;
  return last_event_id_;
}

// The first spent event in map order goes; if there is none, the first event goes whatever its
// state. The caller must hold mutex_.
void PeerConnectionTable::DropOldest() {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->second.connecting && Spent(it->second.record.state)) {
      pending_.erase(it);
      return;
    }
  }
  // A connect under way finds its event gone and deletes the channel it made.
  if (!pending_.empty()) pending_.erase(pending_.begin());
}

// An opened stream sets channel, filter and name, a change sets filter and name, and a leave sets
// the name alone. On other answers `*channel` and `*filter` keep what they held.
int PeerConnectionTable::Take(int32_t id, std::string* name,
                              std::unique_ptr<ReceiveChannel>* channel, uint32_t* filter,
                              const Connector& connect) {
  if (name != nullptr) name->clear();
  if (name == nullptr || channel == nullptr || filter == nullptr) return kReceiverUnknown;
  std::unique_lock lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return kReceiverUnknown;
  Pending* entry = &found->second;
  ParticipantRecord& record = entry->record;
  switch (record.state) {
    case kPeerStateNew: {
      // A second Take during the connect gets nothing, so one event never has two connects
      // running.
      if (entry->connecting) return kReceiverNothing;
      entry->connecting = true;
      // The connector gets a copy because the entry may be erased once the lock is released.
      const ParticipantRecord copy = record;
      lock.unlock();
      std::unique_ptr<ReceiveChannel> opened = connect ? connect(copy) : nullptr;
      lock.lock();
      // The earlier iterator may point at an erased entry by now, so the id is looked up again.
      found = pending_.find(id);
      if (found == pending_.end()) {
        // The event went (the slot was cleared) while the stream connected: nobody gets it.
        if (opened) opened->Reset();
        return kReceiverUnknown;
      }
      entry = &found->second;
      entry->connecting = false;
      // The state is still kPeerStateNew here, so a later Take of the same id tries to connect
      // again.
      if (!opened) return kReceiverConnectFailed;
      entry->record.state = kPeerStateTaken;
      *channel = std::move(opened);
      *filter = static_cast<uint32_t>(entry->record.media_filter);
      *name = entry->record.user_name;
      // The state was set above, so the active copy is stored as taken. A user who is already
      // active gets the new record in place of the old one.
      active_.insert_or_assign(entry->record.user_name, entry->record);
      return kReceiverOpened;
    }
    case kPeerStateChanged: {
      record.state = kPeerStateTaken;
      *filter = static_cast<uint32_t>(record.media_filter);
      *name = record.user_name;
      // A change for a user without an active entry is still reported, but creates no entry; only
      // an opened stream does that.
      const auto active = active_.find(record.user_name);
      if (active != active_.end()) {
        active->second.state = kPeerStateTaken;
        active->second.media_filter = record.media_filter;
      }
      return kReceiverChanged;
    }
    case kPeerStateLeft: {
      record.state = kPeerStateTaken;
      *name = record.user_name;
      const auto active = active_.find(record.user_name);
      if (active != active_.end()) active_.erase(active);
      return kReceiverLeft;
    }
    default:
      return kReceiverNothing;
  }
}

// Changes no state, so the event can still be taken. A return of 0 may be a leave, an unknown id
// or an event already taken: the leave fills in the name, the other two leave it empty.
uint32_t PeerConnectionTable::Peek(int32_t id, std::string* name) const {
  if (name != nullptr) name->clear();
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return 0;
  const ParticipantRecord& record = found->second.record;
  switch (record.state) {
    case kPeerStateNew:
    case kPeerStateChanged:
      if (name != nullptr) *name = record.user_name;
      return static_cast<uint32_t>(record.media_filter);
    case kPeerStateLeft:
      if (name != nullptr) *name = record.user_name;
      return 0;
    default:
      return 0;
  }
}

bool PeerConnectionTable::ActiveFilter(std::string_view user, uint32_t* filter) const {
  std::lock_guard lock(mutex_);
  const auto found = active_.find(user);
  if (found == active_.end()) return false;
  if (filter != nullptr) *filter = static_cast<uint32_t>(found->second.media_filter);
  return true;
}

bool PeerConnectionTable::IsActive(std::string_view user) const {
  std::lock_guard lock(mutex_);
  return active_.find(user) != active_.end();
}

std::optional<ClientCaps> PeerConnectionTable::CapsOf(std::string_view user) const {
  std::lock_guard lock(mutex_);
  const auto active = active_.find(user);
  if (active != active_.end()) return active->second.caps;
  // Without an active record, the search runs back from the highest id. With 5 new, 6 left and 7
  // changed, 7 is passed over and 6 ends the search with nothing, although 5 holds capabilities.
  // `announced` is compared because Take overwrites the record's state.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->second.record.user_name != user) continue;
    if (it->second.announced == kParticipantLeft) return std::nullopt;
    if (it->second.announced == kParticipantNew) return it->second.record.caps;
  }
  return std::nullopt;
}

// last_event_id_ is kept, so new events do not start again at ids handed out just before, and a
// connect under way finds its own event gone.
void PeerConnectionTable::Clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  active_.clear();
}

// Returns a copy, which stays valid after the lock is released.
std::optional<ParticipantRecord> PeerConnectionTable::Event(int32_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  return found->second.record;
}

std::size_t PeerConnectionTable::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t PeerConnectionTable::active_count() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

int32_t PeerConnectionTable::last_event_id() const {
  std::lock_guard lock(mutex_);
  return last_event_id_;
}

}  // namespace morvelta
