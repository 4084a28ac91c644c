#pragma once

// ChannelList: every stream channel implementation of the process (at most
// kMaxStreamChannels), so that the connect threads and the acceptor, which run on threads of
// their own, find a channel by number and kind or by its names, and never touch one that is
// gone.
//
// Lock order: the list lock, then a channel's write mutex, then its read mutex. Nobody holding
// a channel mutex takes the list lock.
//
// Threads: any; everything under the list lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace morvelta {

class StreamChannelImpl;

class ChannelList {
 public:
  // The process's one list.
  static ChannelList& Get();

  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  // The next channel number (never 0).
  uint64_t NextNumber();

  std::mutex& mutex() { return mutex_; }

  // With the list lock held. False when the list is full.
  bool AddLocked(StreamChannelImpl* channel);
  void RemoveLocked(StreamChannelImpl* channel);
  StreamChannelImpl* FindLocked(uint64_t number, int kind) const;
  // The channels of one kind, oldest first.
  std::vector<StreamChannelImpl*> OfKindLocked(int kind) const;
  size_t SizeLocked() const { return channels_.size(); }

 private:
  ChannelList() = default;

  std::mutex mutex_;
  std::vector<StreamChannelImpl*> channels_;
  uint64_t next_number_ = 1;
};

}  // namespace morvelta
