/*
 * Receives frames by command on one thread and hands them to the sender on another. A push is
 * converted, copied into the push buffer and announced by the event; GetFrame then copies it into
 * the encoder's buffer. Only the newest picture is kept, so a push that comes before the sender
 * has fetched the last one replaces it. Where both locks are needed, the converter's is taken
 * before the push lock, and keeping that order avoids a deadlock.
 */
#include "engine/media/video/source/pushed_video_source.h"

#include <cstring>
#include <span>

#include "engine/media/video/source/bitmap_header_reader.h"

namespace morvelta {
namespace {

constexpr size_t kPushedFrames = 3;
constexpr int kCentred = 5;

bool Is(const char* command, const char* name) { return std::strcmp(command, name) == 0; }

}  // namespace

PushedVideoSource::PushedVideoSource(const char* name, EngineNode* sender, const kx::Clock& clock,
                                     ProcessSettings& settings)
    : VideoCaptureSource(name, sender, clock, settings) {}

PushedVideoSource::~PushedVideoSource() { Close(); }

bool PushedVideoSource::IsKind(int kind) const { return kind == kKindVideoCapture; }

int PushedVideoSource::Open(VideoWindowRecord* record, const MediaFormat& send_format,
                            VideoCaptureDevices* /*devices*/) {
  // Reopening starts from the closed state, which also makes pushes fail until the end of Open
  // sets the flag again.
  Close();
  if (!frame_event_.valid() || !TakeSendSize(send_format)) return -1;
  {
    std::lock_guard<std::mutex> converter_lock(converter_mutex_);
    std::lock_guard<std::mutex> push_lock(push_mutex_);
    frames_.assign(kPushedFrames * frame_bytes_, 0);
    converter_.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, send_height_, send_width_),
                         kCentred);
  }
  if (!OpenRenderer(record)) {
    std::lock_guard<std::mutex> push_lock(push_mutex_);
    frames_ = {};
    return -1;
  }
  // Set last, when the frames, the converter's output and the renderer are all in place.
  opened_ = true;
  return 0;
}

void PushedVideoSource::Close() {
  opened_ = false;
  if (renderer_ != nullptr) renderer_->Uninit();
  renderer_.reset();
  std::lock_guard<std::mutex> converter_lock(converter_mutex_);
  std::lock_guard<std::mutex> push_lock(push_mutex_);
  frames_ = {};
}

kx::Event* PushedVideoSource::GetWaitHandle() { return &frame_event_; }

const uint8_t* PushedVideoSource::GetFrame(int32_t* source_rate) {
  if (!opened_) return nullptr;
  {
    std::lock_guard<std::mutex> push_lock(push_mutex_);
    // The copy gives the caller a picture that later pushes do not touch, so the lock can be
    // released before the preview and the encoding. Without a new push the same picture is
    // delivered again.
    std::memcpy(encoder_buffer(), push_buffer(), frame_bytes_);
  }
  if (source_rate != nullptr) *source_rate = source_rate_.load(std::memory_order_relaxed);
  PreviewDue();
  return encoder_buffer();
}

int PushedVideoSource::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeBadArgument;
  if (Is(command, "ResetWindow")) return CommandResetWindow(op, command, value);
  if (Is(command, "SetFormat") && op == kOpExecute) return CommandSetFormat(value);
  if (Is(command, "PushData") && op == kOpExecute) return CommandPushData(value);
  if (Is(command, "CaptureFPS") && (op == kOpSet || op == kOpExecute)) {
    int32_t rate = 0;
    if (value == nullptr || !value->ReadInteger(&rate)) return kNodeBadArgument;
    // Changes only the rate that PushData answers; GetFrame goes on reporting the one from
    // SetFormat.
    capture_rate_.store(rate, std::memory_order_relaxed);
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

int PushedVideoSource::CommandSetFormat(kx::Variant* value) {
  if (value == nullptr || !value->IsArrayOfVariants() || value->array().size() != 2) {
    return kNodeUnknownCommand;
  }
  const kx::VariantArray& args = value->array();
  intptr_t address = 0;
  int32_t rate = 0;
  if (!args[0].ReadAddress(&address) || address == 0 || !args[1].ReadInteger(&rate)) {
    return kNodeBadArgument;
  }
  BitmapHeader header;
  // The header is read during this call only, so the application need not keep its memory
  // afterwards.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(address),
                                       kBitmapHeaderBytes);
  if (!ReadBitmapHeader(bytes, &header)) return kNodeBadArgument;
  {
    std::lock_guard<std::mutex> converter_lock(converter_mutex_);
    // A refusal returns before the rates are stored, so they keep their former values, while the
    // converter is left without an input.
    if (!converter_.SetInput(header)) return kNodeBadArgument;
  }
  source_rate_.store(rate, std::memory_order_relaxed);
  capture_rate_.store(rate, std::memory_order_relaxed);
  return kNodeDone;
}

int PushedVideoSource::CommandPushData(kx::Variant* value) {
  if (value == nullptr || !value->IsArrayOfVariants() || value->array().size() != 2) {
    return kNodeBadArgument;
  }
  const kx::VariantArray& args = value->array();
  int32_t length = 0;
  intptr_t address = 0;
  // The negative check matters for the later cast to size_t, where -1 would pass as a huge length.
  if (!args[0].ReadInteger(&length) || length < 0 || !args[1].ReadAddress(&address) ||
      address == 0) {
    return kNodeBadArgument;
  }
  // Held until the end: the converted picture may lie in the converter's buffers, which SetFormat
  // would reassign, and Close needs this lock before it can free the frames.
  std::lock_guard<std::mutex> converter_lock(converter_mutex_);
  if (!opened_ || frames_.empty()) return kNodeBadArgument;
  // Answers done but leaves the value as the argument array; only a frame that was kept turns it
  // into the rate.
  if (!converter_.input_set()) return kNodeDone;
  if (static_cast<size_t>(length) < converter_.InputFrameBytes()) return kNodeBadArgument;
  if (!converter_.Convert(reinterpret_cast<const uint8_t*>(address))) return kNodeDone;
  const std::span<const uint8_t> picture = converter_.GetOutput();
  {
    std::lock_guard<std::mutex> push_lock(push_mutex_);
    std::memcpy(push_buffer(), picture.data(), std::min(picture.size(), frame_bytes_));
  }
  value->SetInt(capture_rate_.load(std::memory_order_relaxed));
  // Signalled after the copy, so the woken thread finds the whole picture. The event resets
  // itself, so two pushes before a wait wake the sender once.
  frame_event_.Set();
  return kNodeDone;
}

}  // namespace morvelta
