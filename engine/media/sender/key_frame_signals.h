#pragma once

// KeyFrameSignals: how the receivers talk to the sender: "ask the peer for a key frame" (a
// receiver could not decode), "the peer asked us for one" and the peer's report. The sender
// owns them; the receivers reach them through it, and the root deletes the receivers first.
//
// Threads: any; the events are auto-reset and the report is atomic.

#include "engine/media/sender/remote_report.h"
#include "platform/sys/event.h"

namespace morvelta {

struct KeyFrameSignals {
  // This side wants a key frame from the peer.
  kx::Event ask_key_frame{kx::Event::Mode::kAutoReset, false};
  // The peer wants a key frame from this side.
  kx::Event peer_key_request{kx::Event::Mode::kAutoReset, false};
  RemoteReport report;
};

}  // namespace morvelta
