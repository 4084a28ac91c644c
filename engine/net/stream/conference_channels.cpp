/*
 * Walks both kinds of channels under the channel list's lock and lets each channel, under its own
 * mutexes, decide whether it belongs to the conference, so that no channel joins or leaves the
 * list during a walk.
 */
#include "engine/net/stream/conference_channels.h"

#include <mutex>
#include <optional>

#include "engine/net/stream/channel_list.h"
#include "engine/net/stream/stream_channel_impl.h"
#include "engine/net/stream/stream_constants.h"

namespace morvelta {

size_t ResetConferenceChannels(std::string_view conference) {
  ChannelList& list = ChannelList::Get();
  std::lock_guard lock(list.mutex());
  size_t reset = 0;
  for (const int kind : {kSendChannelKind, kReceiveChannelKind}) {
    for (StreamChannelImpl* channel : list.OfKindLocked(kind)) {
      if (channel->ResetIfOfLocked(conference)) ++reset;
    }
  }
  return reset;
}

bool ConferenceConnectedFor(std::string_view conference, uint32_t ms) {
  ChannelList& list = ChannelList::Get();
  std::lock_guard lock(list.mutex());
  bool any = false;
  for (const int kind : {kSendChannelKind, kReceiveChannelKind}) {
    for (StreamChannelImpl* channel : list.OfKindLocked(kind)) {
      // A channel of the conference that has no connection answers -1, which is below any `ms`,
      // even 0, and so makes the whole answer false.
      const std::optional<int64_t> connected = channel->ConnectedForIfOfLocked(conference);
      if (!connected) continue;
      if (*connected < static_cast<int64_t>(ms)) return false;
      any = true;
    }
  }
  return any;
}

}  // namespace morvelta
