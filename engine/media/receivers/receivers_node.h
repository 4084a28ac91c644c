#pragma once

// ReceiversNode ("Receivers"): the incoming streams of the current conference. It holds up to
// 64 receivers ("<peer>>", made by "ConnectReceiver", removed by "DisconnectReceiver"), the
// output device node ("AudioPlayback"), the playout scheduler whose thread shows every
// receiver's video, the chosen playback device ("PlaybackDevice") and the bytes of receivers
// already removed.
//
// Commands (0 done, 1 not this command or wrong op, 3 bad argument):
//   "PlaybackDevice" 0 a string: kept (at most 259 bytes, cut at a character boundary), its
//     formats probed when the output list holds it, saved as "RenderAudioName"; 1: the name.
//   "ParticipantStatus" 0 [name, filter]: the session's request for that participant's
//     stream; 1 a name: its media filter while active, else 0.
//   "ConnectReceiver" 2 [render window, host window (KXWindow*, copied), participant event id]:
//     [window procedure, renderer instance (both VT_INT_PTR, 0 without video), peer name];
//     3 when all slots are taken or the session has no stream for it.
//   "DisconnectReceiver" 2 a receiver's node name: stopped, its channel deleted, its bytes
//     kept; 3 when none has that name.
//   "GetReceivedData" 1: the receivers' rates added up (bytes per second).
//   "Statistics" 1: removed and open receivers' bytes; 2: the removed bytes forgotten.
//
// Threads: the program's thread (and the root) send commands and route requests; one lock
// covers the receivers, so that a receiver is never deleted under a request routed into it.
// A receiver is stopped under that lock: the media tap and the host window's post, which run
// on its receive thread, must not call back into the receivers. The scheduler runs its own
// thread from construction to destruction.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/node/engine_node.h"
#include "engine/media/audio/playback/audio_playback_node.h"
#include "engine/media/receivers/playout/playout_scheduler.h"
#include "engine/media/receivers/receiver_node.h"
#include "engine/media/receivers/receivers_constants.h"
#include "engine/media/receivers/receivers_context.h"
#include "engine/media/sender/key_frame_signals.h"
#include "engine/media/stream/media_session.h"

namespace morvelta {

class ReceiversNode final : public EngineNode {
 public:
  static constexpr char kNodeName[] = "Receivers";

  // A child of the root. `session` may be null (every stream request then answers 3); the
  // signals belong to the sender, which must outlive the receivers.
  ReceiversNode(EngineNode* root, MediaSession* session, KeyFrameSignals& signals,
                const ReceiversContext& context);
  // Every receiver, then the scheduler, then the output device node.
  ~ReceiversNode() override;

  AudioPlaybackNode& playback() { return *playback_; }
  PlayoutScheduler& scheduler() { return *scheduler_; }
  std::string render_audio_name() const;
  int receiver_count() const;

  int OnCommand(int op, const char* command, kx::Variant* value) override;

 protected:
  int RouteToChild(std::string_view head, int op, const char* rest, kx::Variant* value) override;

 private:
  int CommandPlaybackDevice(int op, kx::Variant* value);
  int CommandParticipantStatus(int op, kx::Variant* value);
  int CommandConnect(kx::Variant* value);
  int CommandDisconnect(kx::Variant* value);
  // Under the lock.
  uint64_t OpenBytes() const;
  int32_t RateSum() const;

  MediaSession* session_;
  KeyFrameSignals& signals_;
  ReceiversContext context_;

  mutable std::mutex name_mutex_;
  std::string render_audio_name_;

  std::unique_ptr<PlayoutScheduler> scheduler_;
  std::unique_ptr<AudioPlaybackNode> playback_;

  mutable std::mutex receivers_mutex_;
  std::array<std::unique_ptr<ReceiverNode>, kMaxReceivers> receivers_;
  // Bytes of receivers removed since the last reset; 32 bits as the program reads them.
  std::atomic<uint32_t> closed_bytes_{0};
};

}  // namespace morvelta
