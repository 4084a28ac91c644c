// The node commands of VideoCaptureDevice: connecting, rates, inputs, standards and pausing.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/media/video/capture/analog_standards.h"
#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/capture/video_capture_device.h"

namespace morvelta {
namespace {

bool Is(const char* command, const char* name) { return std::strcmp(command, name) == 0; }

// Matches word anywhere in text, ignoring case. The casts to unsigned char are needed because
// tolower is undefined for negative values, which a plain char above 127 can be.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// The connector name the program shows for an input; null for inputs it does not list.
const char* ConnectorName(const kx::CaptureInput& input) {
  // Null makes CommandCameraPins leave the input out of its list. For cameras the first word found
  // in the name decides, so "RGB Composite" is shown as "Composite", and a name with none of the
  // words falls through to "USB video".
  switch (input.type) {
    case kx::CaptureInputType::kTuner:
      return "Tuner";
    case kx::CaptureInputType::kTouch:
      return nullptr;
    case kx::CaptureInputType::kCamera:
      if (ContainsNoCase(input.name, "Composite")) return "Composite";
      if (ContainsNoCase(input.name, "S-Video")) return "S-Video";
      if (ContainsNoCase(input.name, "SCART")) return "SCART video";
      if (ContainsNoCase(input.name, "RGB")) return "RGB";
      return "USB video";
    default:
      return "Unknown";
  }
}

// A get of CameraPins returns the channel above this many bits: channel 2 comes back as 131072 (2
// << 16), with the low 16 bits zero.
constexpr int kChannelShiftBits = 16;

}  // namespace

// The lock is held through the whole command, including BuildGraph, Teardown and the Command
// helpers below. Those helpers take no lock themselves and rely on being called from here.
int VideoCaptureDevice::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeBadArgument;
  std::lock_guard<kx::CriticalSection> lock(lock_);
  if (Is(command, "Connect")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    // The program sends a byte 0 for "no device": any value that is not text is no name.
    const std::string name = value->type() == kx::VT_BSTR ? value->bstr() : std::string();
    // The variant carries the name in and the result out, so the name has to be copied before this
    // overwrites it. The return code only says that the command was handled; how the connecting
    // went is in the variant.
    value->SetInt(BuildGraph(name));
    return kNodeDone;
  }
  if (Is(command, "Disconnect")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    Teardown();
    return kNodeDone;
  }
  if (Is(command, "CurrentCamera")) {
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    value->SetBstr(text());
    return kNodeDone;
  }
  if (Is(command, "CaptureFPS")) return CommandCaptureFps(op, value);
  if (Is(command, "CameraFPS")) return CommandCameraFps(op, value);
  if (Is(command, "CameraPropertyPage")) {
    // There are no property pages to offer.
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    value->SetBool(false);
    return kNodeDone;
  }
  if (Is(command, "CameraPins")) return CommandCameraPins(op, value);
  if (Is(command, "CameraMode")) return CommandCameraMode(op, value);
  if (Is(command, "CameraControl")) return CommandCameraControl(op, value);
  return kNodeUnknownCommand;
}

int VideoCaptureDevice::CommandCaptureFps(int op, kx::Variant* value) {
  // Both conditions must hold before the grabber is touched. Otherwise set and execute still
  // report done without effect, and get answers with the idle rate.
  const bool running = stage_ == capture::kStageRunning && grabber_ != nullptr;
  switch (op) {
    case kOpSet: {
      int32_t limit = 0;
      if (value == nullptr || !value->ReadInteger(&limit)) return kNodeBadArgument;
      if (running) grabber_->SetRate(limit);
      return kNodeDone;
    }
    case kOpGet:
      if (value == nullptr) return kNodeBadArgument;
      value->SetInt(running ? grabber_->GetRate() : capture::kIdleCaptureRate);
      return kNodeDone;
    case kOpExecute:
      // Execute puts the grabber back to the camera's own rate, given in hundredths: a frame_rate_
      // of 25 becomes 2500.
      if (running) grabber_->SetRate(frame_rate_ * 100);
      return kNodeDone;
    default:
      return kNodeUnknownCommand;
  }
}

int VideoCaptureDevice::CommandCameraFps(int op, kx::Variant* value) {
  if (op == kOpSet) {
    int32_t rate = 0;
    if (value == nullptr || !value->ReadInteger(&rate)) return kNodeBadArgument;
    // A rate outside the range is moved to the nearest limit, not refused. It is only stored here;
    // a running grabber keeps its rate until CaptureFPS is executed.
    frame_rate_ = std::clamp(rate, capture::kMinFrameRate, capture::kMaxFrameRate);
    return kNodeDone;
  }
  if (op == kOpGet) {
    if (value == nullptr) return kNodeBadArgument;
    value->SetInt(frame_rate_);
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

int VideoCaptureDevice::CommandCameraPins(int op, kx::Variant* value) {
  // The op is checked before the value, so an unsupported op is reported as an unknown command
  // even when value is null.
  if (op != kOpGet && op != kOpSet && op != kOpExecute) return kNodeUnknownCommand;
  if (value == nullptr) return kNodeBadArgument;
  // Inputs to choose from make the crossbar; a single input has none.
  if (stream_ == nullptr || description_.inputs.size() < 2) return kNodeBadArgument;
  if (op == kOpGet) {
    kx::VariantArray names;
    for (const kx::CaptureInput& input : description_.inputs) {
      if (const char* name = ConnectorName(input)) names.push_back(kx::Variant::Bstr(name));
    }
    const int current = stream_->CurrentInput();
    // A negative answer means the current input could not be read; channel_ then keeps the last
    // one known.
    if (current >= 0) channel_ = current;
    value->SetArray(std::move(names));
    // Unlike the other commands, a successful get returns the channel and not kNodeDone.
    return channel_ << kChannelShiftBits;
  }
  // Set (the engine's own routing) and execute (the program's camera slot) both route.
  int32_t input = 0;
  if (!value->ReadInteger(&input)) return kNodeBadArgument;
  stream_->SelectInput(input);
  // The input is read back instead of trusting the requested number, so channel_ follows what the
  // stream really uses even if the selection did not take effect.
  const int current = stream_->CurrentInput();
  if (current >= 0) channel_ = current;
  return kNodeDone;
}

int VideoCaptureDevice::CommandCameraMode(int op, kx::Variant* value) {
  if (op == kOpExecute) return kNodeBadArgument;
  if (op != kOpGet && op != kOpSet) return kNodeUnknownCommand;
  if (value == nullptr || stream_ == nullptr || description_.standards.empty()) {
    return kNodeBadArgument;
  }
  // Set and get share the read-back below: a set first asks for the standard, then video_mode_ is
  // refreshed from the stream, and a get also packs the answer.
  if (op == kOpSet) {
    int32_t bits = 0;
    if (!value->ReadInteger(&bits)) return kNodeBadArgument;
    stream_->SelectStandard(V4l2FromStandardBits(static_cast<uint32_t>(bits)));
  }
  uint64_t current = 0;
  // When the current standard cannot be read, video_mode_ stays at its last value and the command
  // still succeeds.
  if (stream_->CurrentStandard(&current)) video_mode_ = StandardBitsFromV4l2(current);
  if (op == kOpGet) {
    uint32_t mask = 0;
    for (const kx::CaptureStandard& standard : description_.standards) {
      mask |= StandardBitsFromV4l2(standard.id);
    }
    // The current standard goes in the upper 32 bits and the mask of all offered ones in the
    // lower: mode 1 with mask 3 gives 0x100000003. The mode is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    value->SetI8(static_cast<int64_t>(static_cast<uint64_t>(video_mode_) << 32 | mask));
  }
  return kNodeDone;
}

int VideoCaptureDevice::CommandCameraControl(int op, kx::Variant* value) {
  if (op != kOpExecute) return kNodeBadArgument;
  int32_t run = 0;
  if (value == nullptr || !value->ReadInteger(&run)) return kNodeBadArgument;
  // The argument is checked first, so a bad one is refused in any stage; a valid one has no effect
  // unless the graph is running.
  if (stage_ != capture::kStageRunning) return kNodeDone;
  // Only a change of state acts: running while already capturing, or pausing while paused, does
  // nothing.
  if (run != 0 && !capturing_) {
    StartCapture();
  } else if (run == 0 && capturing_) {
    StopCapture();
  }
  return kNodeDone;
}

}  // namespace morvelta
