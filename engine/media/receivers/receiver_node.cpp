/*
 * Builds, starts and tears down one peer's incoming stream around a receive thread. SetupVideo and
 * OpenAudio record which media are ready, ApplyMediaFlags turns that into the wanted flags, and
 * Start then takes the channel and launches the thread, so the calls belong in that order. Window
 * changes go through a pair of copies under the renderer's lock, and to the sink while one exists.
 * Stop joins the thread before it closes or frees what the thread uses.
 */
#include "engine/media/receivers/receiver_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/media/receivers/receive_format.h"
#include "engine/media/receivers/receivers_constants.h"
#include "engine/media/video/format/video_format.h"
#include "engine/media/video/render/renderer_window_proc.h"
#include "engine/media/video/render/video_renderer_factory.h"

namespace morvelta {
namespace {

bool Is(const char* command, const char* name) { return std::strcmp(command, name) == 0; }

VideoFormat I420Of(const MediaFormat& format) {
  // This constructor takes the height before the width.
  return VideoFormat(nullptr, VideoFormatId::kI420, static_cast<int32_t>(format.video_height),
                     static_cast<int32_t>(format.video_width));
}

}  // namespace

ReceiverNode::ReceiverNode(const std::string& name, EngineNode* parent, PlayoutScheduler& scheduler,
                           KeyFrameSignals& signals, const ReceiversContext& context,
                           const MediaFormat& format)
    : StreamNode(name.c_str(), parent, context.clock),
      settings_(context.settings),
      signals_(signals),
      scheduler_(scheduler),
      receive_format_(DefaultStartFormat()) {
  set_video_allowed(true);
  set_audio_allowed(true);
  // Fields that CopyFrom does not take over keep the default format's values.
  receive_format_.CopyFrom(format);
  render_audio_ = std::make_unique<RenderAudioNode>(
      this, context.audio, context.echo, context.settings, context.clock, context.random);
  renderer_ = MakeVideoRenderer(this, context.clock, context.settings);
}

// The thread has to be joined here, while the members it uses still exist.
ReceiverNode::~ReceiverNode() { Stop(/*close_channel=*/false); }

const KXRenderWindow* ReceiverNode::CurrentWindow() const {
  return sink_ != nullptr ? sink_->window() : window_;
}

const KXRenderWindow* ReceiverNode::CopyWindow(const KXRenderWindow* window) {
  if (window == nullptr) return nullptr;
  const KXRenderWindow* in_use = CurrentWindow();
  // The slot in use is left alone. With [0] in use a change is written to [1], and a second change
  // before the switch overwrites [1] again, so only the latest one waits.
  KXRenderWindow* copy = in_use == &window_copies_[0] ? &window_copies_[1] : &window_copies_[0];
  *copy = *window;
  return copy;
}

void ReceiverNode::SetupVideo(const KXRenderWindow* window, KXRendererProc* procedure,
                              uintptr_t* instance) {
  // Cleared first, so that the early return below leaves the caller with null and 0.
  if (procedure != nullptr) *procedure = nullptr;
  if (instance != nullptr) *instance = 0;
  set_video_ready(false);
  std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
  window_ = CopyWindow(window);
  // A size or codec outside what the decoder takes leaves video off before anything is
  // allocated from it: the frames that still arrive are reassembled and dropped.
  if (!IsReceivableVideo(receive_format_)) return;
  frame_bytes_ = I420FrameBytes(receive_format_);
  // The whole buffer gets the chroma value, then the loop overwrites each frame's leading luma
  // plane. A 64 x 64 frame has 6144 bytes: 4096 of luma, then 2048 of chroma.
  render_buffer_.assign(kRenderBufferFrames * frame_bytes_, kBlackChroma);
  const size_t luma_bytes =
      static_cast<size_t>(receive_format_.video_width) * receive_format_.video_height;
  for (size_t frame = 0; frame < kRenderBufferFrames; ++frame) {
    std::fill_n(render_buffer_.begin() + static_cast<std::ptrdiff_t>(frame * frame_bytes_),
                luma_bytes, kBlackLuma);
  }
  const VideoFormat format = I420Of(receive_format_);
  // A failed Init does not end the setup: the decoder is still opened and the sink made, but video
  // does not become ready.
  if (renderer_->Init(window_, render_buffer_.data(), format) == 0) {
    renderer_initialised_ = true;
    if (procedure != nullptr) *procedure = &RendererWindowProc;
    if (instance != nullptr) *instance = renderer_->instance();
  }
  BitmapHeader header;
  const bool decoding = format.ToBitmapHeader(&header) &&
                        decoder_.Open(header.Bytes(), receive_format_.video_fourcc) == 0;
  sink_ = std::make_unique<RendererPlayoutSink>(*renderer_, render_buffer_, window_);
  set_video_ready(renderer_initialised_ && decoding);
}

void ReceiverNode::OpenAudio(int device_id) {
  // A refused format skips Open, and audio is then not ready.
  const bool opened = IsReceivableAudio(receive_format_) &&
                      render_audio_->player().Open(device_id, &receive_format_);
  set_audio_ready(opened);
}

void ReceiverNode::ApplyMediaFlags() {
  set_audio_wanted(audio_ready());
  set_video_wanted(video_ready());
}

int ReceiverNode::Start(std::unique_ptr<MediaChannel> channel, const KXWindow* host_window) {
  if (active()) Stop(/*close_channel=*/true);
  // A thread that ended by itself is still held until joined.
  StopAndJoin();
  if (channel == nullptr) return -1;
  channel_ = std::move(channel);
  SetHostWindow(host_window);
  ResetStats();
  // Active before the thread runs: a stream that fails at once clears it itself.
  set_active(true);
  if (WorkerThread::Start() != 0) {
    set_active(false);
    return -1;
  }
  return 0;
}

void ReceiverNode::Stop(bool close_channel) {
  // This comes first because the receive thread reads the channel, feeds the player and decodes;
  // the steps below may touch them only once it has ended.
  StopAndJoin();
  if (close_channel && channel_ != nullptr) channel_->Reset();
  set_active(false);
  render_audio_->player().Close();
  decoder_.Close();
  FreeVideo();
  set_current_rate(0);
}

void ReceiverNode::FreeVideo() {
  std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
  if (sink_ != nullptr) {
    // A window still waiting for its first draw is taken over now, so that window_ holds the
    // latest one after the sink is gone.
    sink_->ApplyPendingWindow();
    window_ = sink_->window();
    sink_.reset();
  }
  // The renderer reads the render buffer for window messages: it lets go of it first.
  renderer_->Uninit();
  renderer_initialised_ = false;
  render_buffer_ = {};
  frame_bytes_ = 0;
  set_video_ready(false);
}

void ReceiverNode::SetWindow(const KXRenderWindow* window) {
  std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
  const KXRenderWindow* copy = CopyWindow(window);
  if (sink_ != nullptr) {
    sink_->SetWindow(copy);
  } else {
    window_ = copy;
  }
  if (renderer_initialised_) renderer_->Init(copy, render_buffer_.data(), I420Of(receive_format_));
}

void ReceiverNode::PostStreamEnded() {
  // The program frees the name with free(); without a window nobody else would.
  const std::string& stream = name();
  auto* copy = static_cast<char*>(std::malloc(stream.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, stream.c_str(), stream.size() + 1);
  // Once posted, the copy belongs to the host; if the post fails, it is still ours and is freed
  // here.
  if (!PostToHost(KXM_STREAM_ENDED, reinterpret_cast<intptr_t>(copy))) std::free(copy);
  if (call_stream_) PostToHost(KXM_MEDIA_FAILED, 0);
}

// The operation is checked before the value: kOpGet on "ResetWindow" answers kNodeUnknownCommand
// even with a null value, while kOpExecute with a null or unreadable value answers
// kNodeBadArgument.
int ReceiverNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  if (Is(command, "ResetWindow")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    intptr_t address = 0;
    if (value == nullptr || !value->ReadAddress(&address)) return kNodeBadArgument;
    // SetWindow copies the struct before it returns, so the address has to stay valid only for
    // this call. An address of 0 takes the window away.
    SetWindow(reinterpret_cast<const KXRenderWindow*>(address));
    return kNodeDone;
  }
  if (Is(command, "Format")) {
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    const MediaFormat& f = receive_format_;
    kx::VariantArray fields;
    fields.reserve(kFormatFields);
    // The array carries no names, so callers depend on this order.
    for (uint32_t field : {f.video_width, f.video_height, f.audio_rate_hz, f.audio_tag,
                           f.audio_block_bytes, f.video_fourcc}) {
      fields.push_back(kx::Variant::UI4(field));
    }
    value->SetArray(std::move(fields));
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
