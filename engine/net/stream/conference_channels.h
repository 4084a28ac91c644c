#pragma once

// The stream channels of one conference, whoever holds them now: the session hands a call's
// channels to the sender and the receivers, and still has to end the call's media, or ask
// whether they outlived a broker, when the broker's links go.
//
// Threads: any (the channel list's lock, then each channel's mutexes).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvelta {

// Resets every channel of the process started for `conference` (not empty): their readers and
// writers see the end at their next call. How many were reset.
size_t ResetConferenceChannels(std::string_view conference);

// Whether the process holds channels of `conference` and every one of them has held its
// connection for at least `ms`: none was made anew, lost or ended since then.
bool ConferenceConnectedFor(std::string_view conference, uint32_t ms);

}  // namespace morvelta
