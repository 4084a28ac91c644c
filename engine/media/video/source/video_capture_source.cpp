/*
 * Reads camera frames for the send thread and shows them in a preview, with one memory block
 * serving both. Open checks the size, allocates the block, then starts the renderer on its second
 * half. After that the send thread repeats GetFrame, which fills the first half, and ReleaseFrame,
 * which draws from it. SetWindow leaves a new window for ReleaseFrame to take up, both under the
 * renderer's lock. Close undoes Open and also runs at the start of every Open.
 */
#include "engine/media/video/source/video_capture_source.h"

#include <cstring>
#include <mutex>
#include <span>

#include "engine/media/video/render/renderer_window_proc.h"
#include "engine/media/video/render/video_renderer_factory.h"
#include "engine/media/video/source/capture_converter.h"

namespace morvelta {
namespace {

constexpr size_t kCaptureFrames = 2;

}  // namespace

VideoCaptureSource::VideoCaptureSource(const char* name, EngineNode* sender, const kx::Clock& clock,
                                       ProcessSettings& settings)
    : EngineNode(name, sender, nullptr, /*own_key=*/true), clock_(clock), settings_(settings) {}

// A virtual call in a destructor stays in this class, so an override of Close in a derived class
// does not run here.
VideoCaptureSource::~VideoCaptureSource() { Close(); }

bool VideoCaptureSource::IsKind(int /*kind*/) const { return false; }

// Members change only when both sides pass, so a refused size leaves the earlier one in place.
// Sides that are multiples of 4 keep 12 bits a pixel exact: 640 x 480 gives 460800 bytes.
bool VideoCaptureSource::TakeSendSize(const MediaFormat& send_format) {
  const uint32_t w = send_format.video_width, h = send_format.video_height;
  const auto ok = [](uint32_t side) {
    return side >= static_cast<uint32_t>(CaptureConverter::kMinInputSide) &&
           side <= static_cast<uint32_t>(CaptureConverter::kMaxInputSide) && side % 4 == 0;
  };
  if (!ok(w) || !ok(h)) return false;
  send_width_ = static_cast<int32_t>(w);
  send_height_ = static_cast<int32_t>(h);
  frame_bytes_ = static_cast<size_t>(w) * h * 12 / 8;
  return true;
}

bool VideoCaptureSource::OpenRenderer(VideoWindowRecord* record) {
  renderer_ = MakeVideoRenderer(this, clock_, settings_);
  has_window_ = record != nullptr && record->window != nullptr;
  if (has_window_) window_ = *record->window;
  // The record decides the window of a new open, so an exchange still pending from before is
  // dropped.
  has_new_window_ = window_pending_ = false;
  const VideoFormat format(nullptr, VideoFormatId::kI420, send_height_, send_width_);
  if (renderer_->Init(has_window_ ? &window_ : nullptr, preview_buffer(), format) != 0) {
    renderer_.reset();
    return false;
  }
  renderer_initialised_ = true;
  if (record != nullptr) {
    record->procedure = &RendererWindowProc;
    record->instance = renderer_->instance();
  }
  return true;
}

int VideoCaptureSource::Open(VideoWindowRecord* record, const MediaFormat& send_format,
                             VideoCaptureDevices* devices) {
  Close();
  if (!TakeSendSize(send_format)) return -1;
  device_ = std::make_unique<VideoCaptureDevice>(this, devices, send_format);
  // Must come before OpenRenderer, which hands the renderer a pointer into this block; resizing it
  // later would leave that pointer dangling.
  frames_.assign(kCaptureFrames * frame_bytes_, 0);
  if (!OpenRenderer(record)) {
    frames_ = {};
    device_.reset();
    return -1;
  }
  opened_ = true;
  return 0;
}

void VideoCaptureSource::Close() {
  opened_ = false;
  // The renderer goes before the frames because it was given the address of the preview buffer.
  if (renderer_ != nullptr) renderer_->Uninit();
  renderer_.reset();
  renderer_initialised_ = false;
  device_.reset();
  frames_ = {};
}

kx::Event* VideoCaptureSource::GetWaitHandle() {
  return opened_ && device_ != nullptr ? &device_->frame_event() : nullptr;
}

const uint8_t* VideoCaptureSource::GetFrame(int32_t* source_rate) {
  if (!opened_ || device_ == nullptr) return nullptr;
  // A failed read returns before PreviewDue, so no new preview is requested for it.
  if (device_->ReadFrame(encoder_buffer(), nullptr, source_rate) != 0) return nullptr;
  PreviewDue();
  return encoder_buffer();
}

void VideoCaptureSource::ReleaseFrame() {
  if (renderer_ == nullptr) return;
  std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
  // Taken up before drawing, so the first draw after SetWindow already uses the new window.
  if (window_pending_) {
    window_ = new_window_;
    has_window_ = has_new_window_;
    window_pending_ = false;
  }
  const KXRenderWindow* window = has_window_ ? &window_ : nullptr;
  // With no new frame due, the renderer draws again without being given the encoder buffer.
  if (!preview_due_) {
    renderer_->MarkHoldingFrame();
    renderer_->Draw(window);
    return;
  }
  preview_due_ = false;
  renderer_->DrawFrame(std::span<const uint8_t>(encoder_buffer(), frame_bytes_),
                       std::span<uint8_t>(preview_buffer(), frame_bytes_), window);
}

void VideoCaptureSource::SetWindow(const KXRenderWindow* window) {
  // Stays unlocked when there is no renderer, as there is then no draw to exclude.
  std::unique_lock<kx::CriticalSection> lock;
  if (renderer_ != nullptr) lock = std::unique_lock<kx::CriticalSection>(renderer_->lock());
  has_new_window_ = window != nullptr;
  if (has_new_window_) new_window_ = *window;
  window_pending_ = true;
  if (renderer_initialised_ && renderer_ != nullptr) {
    const VideoFormat format(nullptr, VideoFormatId::kI420, send_height_, send_width_);
    renderer_->Init(has_new_window_ ? &new_window_ : nullptr, preview_buffer(), format);
  }
}

int VideoCaptureSource::CommandResetWindow(int op, const char* command, kx::Variant* value) {
  if (command == nullptr || std::strcmp(command, "ResetWindow") != 0 || op != kOpExecute) {
    return kNodeUnknownCommand;
  }
  intptr_t address = 0;
  if (value == nullptr || !value->ReadAddress(&address)) return kNodeBadArgument;
  // The address must point to a live KXRenderWindow during this call only, since SetWindow copies
  // it.
  SetWindow(reinterpret_cast<const KXRenderWindow*>(address));
  return kNodeDone;
}

int VideoCaptureSource::OnCommand(int op, const char* command, kx::Variant* value) {
  return CommandResetWindow(op, command, value);
}

}  // namespace morvelta
