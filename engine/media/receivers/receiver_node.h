#pragma once

// ReceiverNode ("<peer>>"): one peer's incoming stream. It owns the stream's channel, the
// receive thread that reads it, the video decoder, the renderer ("Render") that draws into the
// program's render window, and the peer's audio player ("RenderAudio"). The receive thread
// hands every packet to the media tap, plays audio, feeds video to a playout queue that the
// receivers' scheduler shows, and passes control packets to the sender's signals. A stream
// that ends by itself (a failed read, or a peer silent for the channel's time-out) posts
// KXM_STREAM_ENDED with the node's name to the host window.
//
// Formats are checked before anything is allocated: a video part outside 64..1024 in
// multiples of 16 (or without a FOURCC) leaves video off, an audio part the players refuse
// leaves audio off; the other part still runs.
//
// Threads: the program's thread (through the receivers, under their lock) makes, sets up,
// starts, stops and deletes it and sends its commands; the receive thread runs Run; the
// scheduler thread draws through the playout queue. The renderer's lock covers the window
// fields and the render buffer's contents; the channel, the decoder and the player are used by
// the receive thread only while it runs and changed by the program's thread only while it
// does not.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/playback/render_audio_node.h"
#include "engine/media/receivers/playout/playout_scheduler.h"
#include "engine/media/receivers/playout/renderer_playout_sink.h"
#include "engine/media/receivers/receivers_context.h"
#include "engine/media/sender/key_frame_signals.h"
#include "engine/media/stream/media_channel.h"
#include "engine/media/stream/stream_node.h"
#include "engine/media/video/codec/video_decoder.h"
#include "engine/media/video/render/video_renderer.h"
#include "morvelta/morvelta.h"

namespace morvelta {

class ReceiverNode final : public StreamNode {
 public:
  // `format` is the negotiated one; its video fields, FOURCC and audio are copied (the block
  // size only from a full record).
  ReceiverNode(const std::string& name, EngineNode* parent, PlayoutScheduler& scheduler,
               KeyFrameSignals& signals, const ReceiversContext& context,
               const MediaFormat& format);
  ~ReceiverNode() override;

  // The render buffer, the renderer on `window` (copied; null allowed) and the decoder, when
  // the receive format's video is receivable. The renderer's window procedure and instance go
  // out when it was initialised, else both stay 0.
  void SetupVideo(const KXRenderWindow* window, KXRendererProc* procedure, uintptr_t* instance);
  // Opens the player on output `device_id` when the receive format's audio passes the check;
  // audio ready is the result.
  void OpenAudio(int device_id);
  // Wanted = ready for both media; no window change pending.
  void ApplyMediaFlags();
  // Takes the channel and the host window (copied; null for none) and starts the receive
  // thread; a running one is stopped first. 0, or -1 when the thread could not be started.
  int Start(std::unique_ptr<MediaChannel> channel, const KXWindow* host_window);
  // Ends the receive thread (resetting the channel when asked), then closes the player and
  // the decoder and frees the render buffer. The channel is kept until DeleteChannel.
  void Stop(bool close_channel);
  void DeleteChannel() { channel_.reset(); }
  // Draws into `window` (copied; null allowed) from the next frame on.
  void SetWindow(const KXRenderWindow* window);
  // The stream is the other party's of a one-to-one call: when it ends by itself, the call's
  // media have failed, and KXM_MEDIA_FAILED follows KXM_STREAM_ENDED. Before Start.
  void set_call_stream(bool call_stream) { call_stream_ = call_stream; }

  const MediaFormat& receive_format() const { return receive_format_; }
  VideoRenderer* renderer() const { return renderer_.get(); }
  RenderAudioNode& render_audio() { return *render_audio_; }

  // "ResetWindow" (2): a render window address. "Format" (1): 6 VT_UI4.
  int OnCommand(int op, const char* command, kx::Variant* value) override;

 protected:
  uint32_t Run(void* param) override;

 private:
  // Under the renderer's lock: a copy of `window` in the slot no draw uses, or null.
  const KXRenderWindow* CopyWindow(const KXRenderWindow* window);
  const KXRenderWindow* CurrentWindow() const;
  void FreeVideo();
  void PostStreamEnded();

  ProcessSettings& settings_;
  KeyFrameSignals& signals_;
  PlayoutScheduler& scheduler_;
  MediaFormat receive_format_;

  std::vector<uint8_t> render_buffer_;
  VideoDecoder decoder_;
  std::unique_ptr<RenderAudioNode> render_audio_;
  std::unique_ptr<VideoRenderer> renderer_;
  bool renderer_initialised_ = false;
  size_t frame_bytes_ = 0;
  std::unique_ptr<MediaChannel> channel_;

  // The render window and a pending one live in these two copies: the program's struct may
  // go away once handed in. A draw uses one while the other takes the next window.
  std::array<KXRenderWindow, 2> window_copies_{};
  const KXRenderWindow* window_ = nullptr;
  // Shows the due frames while video is set up.
  std::unique_ptr<RendererPlayoutSink> sink_;

  bool call_stream_ = false;

  // Receive thread only.
  int64_t window_bytes_ = 0;
  uint32_t window_start_ms_ = 0;
};

}  // namespace morvelta
