// The commands of SenderNode.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/media/sender/sender_node.h"

namespace morvelta {
namespace {

bool Is(const char* command, const char* name) { return std::strcmp(command, name) == 0; }

constexpr size_t kFormatFields = 6;

}  // namespace

// Compares the name with each known command in turn. A known name with an operation it does not
// support gets the same kNodeUnknownCommand as an unknown name; a value that is missing or cannot
// be read mostly gives kNodeBadArgument.
int SenderNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  const bool add_audio = Is(command, "AddAudioCapture");
  const bool add_audio_ext = Is(command, "AddAudioCaptureExt");
  const bool remove_audio = Is(command, "RemoveAudioCapture");
  const bool remove_video = Is(command, "RemoveVideoCapture");
  if (add_audio || add_audio_ext || remove_audio || remove_video) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    std::string name;
    if (value == nullptr || !value->ToString(&name)) return kNodeBadArgument;
    if (remove_audio) return RemoveAudioSource(name);
    if (remove_video) return RemoveVideoSource(name);
    // A source that did not open is no error for the program: it sees no frames.
    AddAudioSource(name, add_audio_ext);
    return kNodeDone;
  }
  if (Is(command, "AddVideoCaptureExt") || Is(command, "AddVideoCapture")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    return CommandAddVideo(value, Is(command, "AddVideoCaptureExt"));
  }
  if (Is(command, "QueryKey")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    // Without an active stream there is no peer to ask, and the command answers as if it did not
    // exist.
    if (!active()) return kNodeUnknownCommand;
    // Only signals: the send thread builds and queues the request, so the queue is not touched
    // from the program's thread.
    signals_.ask_key_frame.Set();
    return kNodeDone;
  }
  if (Is(command, "FPSRate")) {
    if (op == kOpGet) {
      if (value == nullptr) return kNodeBadArgument;
      value->SetInt(fps_rate());
      return kNodeDone;
    }
    if (op != kOpSet) return kNodeUnknownCommand;
    int32_t rate = 0;
    // Outside 1..64 the rate control's frame-rate term has no meaning (negative: NaN).
    if (value == nullptr || !value->ReadInteger(&rate) || rate < sender::kMinFpsRate ||
        rate > sender::kMaxFpsRate) {
      return kNodeBadArgument;
    }
    // The rate control picks this up through profile() the next time it computes the capture rate;
    // nothing is recomputed here.
    fps_rate_.store(rate);
    return kNodeDone;
  }
  if (Is(command, "EnabledDevices")) return CommandEnabledDevices(op, value);
  if (Is(command, "VideoQuality")) return CommandVideoQuality(op, value);
  if (Is(command, "Format")) {
    if (op != kOpGet) return kNodeUnknownCommand;
    return CommandFormat(value);
  }
  return kNodeUnknownCommand;
}

// Takes an array of a source name and a window address, and overwrites the same variant with the
// reply, the record's procedure and instance. The name and address are therefore read out before
// the reply is written.
int SenderNode::CommandAddVideo(kx::Variant* value, bool pushed) {
  if (value == nullptr || !value->IsArrayOfVariants()) return kNodeUnknownCommand;
  if (value->array().size() != 2) return kNodeBadArgument;
  std::string name;
  intptr_t window = 0;
  if (!value->array()[0].ToString(&name) || !value->array()[1].ReadAddress(&window)) {
    return kNodeBadArgument;
  }
  VideoWindowRecord record;
  record.window = reinterpret_cast<const KXRenderWindow*>(window);
  // A failed open puts the record back to its defaults, so the reply carries nothing half filled;
  // the command itself still answers kNodeDone.
  if (AddVideoSource(name, &record, pushed) != 0) record = VideoWindowRecord{};
  value->SetArray({kx::Variant::IntPtr(reinterpret_cast<intptr_t>(record.procedure)),
                   kx::Variant::IntPtr(static_cast<intptr_t>(record.instance))});
  return kNodeDone;
}

// Audio comes first and video second in both directions. Get answers from the allowed flags, while
// Set writes the wanted flags.
int SenderNode::CommandEnabledDevices(int op, kx::Variant* value) {
  if (op == kOpGet) {
    if (value == nullptr) return kNodeBadArgument;
    value->SetArray({kx::Variant::Bool(audio_allowed()), kx::Variant::Bool(video_allowed())});
    return kNodeDone;
  }
  if (op != kOpSet) return kNodeUnknownCommand;
  if (value == nullptr || !value->IsArrayOfVariants()) return kNodeUnknownCommand;
  if (value->array().size() != 2) return kNodeBadArgument;
  int32_t audio = 0, video = 0;
  // Both values are read before either flag is set, so a bad second element leaves both flags as
  // they were.
  if (!value->array()[0].ReadInteger(&audio) || !value->array()[1].ReadInteger(&video)) {
    return kNodeBadArgument;
  }
  set_audio_wanted(audio != 0);
  set_video_wanted(video != 0);
  return kNodeDone;
}

// Set and Get work on the configured bandwidth, while Execute reads the rate the encoder has now.
int SenderNode::CommandVideoQuality(int op, kx::Variant* value) {
  if (op != kOpSet && op != kOpGet && op != kOpExecute) return kNodeUnknownCommand;
  if (value == nullptr) return kNodeBadArgument;
  if (op == kOpSet) {
    int32_t kbps = 0;
    if (!value->ReadInteger(&kbps)) return kNodeBadArgument;
    // A low value is raised, so 20 is stored as 64. A running stream keeps its cap, which Connect
    // computes from this value in the normal profile.
    bandwidth_kbps_.store(std::max(kbps, sender::kMinVideoQualityKbps));
    return kNodeDone;
  }
  if (op == kOpGet) {
    value->SetInt(bandwidth_kbps());
  } else {
    value->SetInt(static_cast<int32_t>(encoder_.rate()));
  }
  return kNodeDone;
}

int SenderNode::CommandFormat(kx::Variant* value) {
  if (value == nullptr) return kNodeBadArgument;
  // One copy taken under the format lock, so that the six fields belong to the same format.
  const MediaFormat format = send_format();
  kx::VariantArray fields;
  fields.reserve(kFormatFields);
  // The reply is positional: callers find each field by its place, so this order must not change.
  for (uint32_t field : {format.video_width, format.video_height, format.audio_rate_hz,
                         format.audio_tag, format.audio_block_bytes, format.video_fourcc}) {
    fields.push_back(kx::Variant::UI4(field));
  }
  value->SetArray(std::move(fields));
  return kNodeDone;
}

}  // namespace morvelta
