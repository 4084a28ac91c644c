#pragma once

// What the program's sender calls do with the sender, the session and the receivers: the
// start format and the own capabilities, the negotiated send format with the parts that may
// be sent, the report at the end of a conference and the traffic figures. The engine's exports
// forward to these; `tree` is the root node, through which "Receivers\..." is reached.
//
// Formats come from the program, from defaults and from peers: a part is allowed only when the
// checks the receivers make would pass, so no refused value reaches the rate control or the
// audio sources.
//
// Threads: the program's thread.

#include <cstdint>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/media/sender/sender_node.h"
#include "engine/media/stream/media_session.h"
#include "morvelta/morvelta.h"

namespace morvelta {

// A picture size the whole media path takes: 64..1024 in multiples of 16.
bool IsSendablePicture(uint32_t width, uint32_t height);
// The parts of `format` that may be sent.
bool VideoAllowed(const MediaFormat& format);
bool AudioAllowed(const MediaFormat& format);

// The start format from the program's size and rate and the configured audio; the own
// capabilities; the allowed parts; the send thread. 0.
int StartSender(SenderNode& sender, MediaSession& session, int width, int height,
                int audio_rate_hz);
// The negotiated format of the own stream; the allowed parts (a part not allowed keeps the
// start format's fields); the receive statistics reset; the session's outgoing channel to the
// sender. Connect's answer.
int ConnectSender(SenderNode& sender, MediaSession& session, EngineNode& tree,
                  const KXWindow* host_window, bool low_rate);
// Ends the stream and reports sent bytes, connected time and received bytes. 0.
int DisconnectSender(SenderNode& sender, MediaSession& session, EngineNode& tree);
// The send rate and the receivers' rate, both in bytes per second. -1 for a null pointer.
int GetTraffic(SenderNode& sender, EngineNode& tree, int* sent, int* received);

}  // namespace morvelta
