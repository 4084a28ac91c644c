/*
 * Keeps plain pointers to the channels in the order they were added, and hands out channel
 * numbers. Callers of the Locked methods hold mutex() across the lookup and their use of the
 * result.
 */
#include "engine/net/stream/channel_list.h"

#include <algorithm>

#include "engine/net/stream/stream_channel_impl.h"
#include "engine/net/stream/stream_constants.h"

namespace morvelta {

ChannelList& ChannelList::Get() {
  // Never destroyed: the net core's connection handler threads may still look through it while
  // the process ends.
  static ChannelList* const list = new ChannelList();
  return *list;
}

// Takes the list lock itself, so calling it with mutex() already held would deadlock.
uint64_t ChannelList::NextNumber() {
  std::lock_guard lock(mutex_);
  return next_number_++;
}

bool ChannelList::AddLocked(StreamChannelImpl* channel) {
  if (channels_.size() >= kMaxStreamChannels) return false;
  channels_.push_back(channel);
  return true;
}

// Keeps the order of the rest, does nothing for an absent channel, and does not delete it.
void ChannelList::RemoveLocked(StreamChannelImpl* channel) {
  channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

StreamChannelImpl* ChannelList::FindLocked(uint64_t number, int kind) const {
  for (StreamChannelImpl* channel : channels_) {
    if (channel->number() == number && channel->kind() == kind) return channel;
  }
  return nullptr;
}

// The copy holds bare pointers, good only until the list lock is released.
std::vector<StreamChannelImpl*> ChannelList::OfKindLocked(int kind) const {
  std::vector<StreamChannelImpl*> out;
  for (StreamChannelImpl* channel : channels_) {
    if (channel->kind() == kind) out.push_back(channel);
  }
  return out;
}

}  // namespace morvelta
