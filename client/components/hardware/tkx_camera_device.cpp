/*
 * Runs one camera slot by sending commands to paths under the slot and keeping the answers.
 * Register creates the slot in the engine and gives its panel the renderer; Connect then either
 * starts the AVI player or opens the capture device and learns its inputs and standards. The
 * setters for mode, channel, rate and pause act only while connected. Devices are shared through
 * the collection's list, where a slot marks its device as taken and frees it on disconnecting.
 */
#include "client/components/hardware/tkx_camera_device.h"

#include <stdexcept>

#include "client/components/core/core_constants.h"
#include "client/components/hardware/renderer_image.h"
#include "client/components/hardware/tkx_device_list.h"
#include "client/components/hardware/tkx_device_sub_system.h"
#include "client/components/hardware/tkx_hard_ware.h"
#include "client/components/hardware/video_standards.h"

namespace brisvane {
namespace {

// The frame rate "SetFormat" announces for pushed frames: 30 frames per second, in frames per
// 100 seconds.
constexpr uint16_t kAviRatePer100s = 3000;
constexpr uint32_t kStatusMask = 0xFFFF;

bool IntegerOf(const kx::Variant& value, int32_t* out) { return value.ToInt32(out); }

}  // namespace

TKXCameraDevice::TKXCameraDevice(TKXDeviceSubSystem& collection, std::string name, TCameraType type)
    : TKXDevice(collection, std::move(name)), device_type_(type) {}

// A missing panel becomes a zero of the same pointer-sized type, so the engine receives one kind
// of value either way.
kx::Variant TKXCameraDevice::RecordOf(const TVideoPanel* panel) {
  return kx::Variant::UIntPtr(panel != nullptr ? reinterpret_cast<uintptr_t>(panel->RenderWindow())
                                               : uintptr_t{0});
}

// Needs a panel first, because its window is part of the request.
void TKXCameraDevice::Register() {
  if (video_panel_ == nullptr) {
    throw std::logic_error("Not assigned VideoPanel to TKXCameraDevice !!!");
  }
  kx::Variant value = kx::Variant::Array({kx::Variant::Bstr(Name()), RecordOf(video_panel_)});
  const char* path =
      device_type_ == ctAvi ? "Sender\\AddVideoCaptureExt" : "Sender\\AddVideoCapture";
  // The engine replaces the two values sent with its own two: the renderer procedure and the
  // instance to call it with. Both are kept, as SetVideoPanel gives them to a later panel.
  if (Process(kOpExecute, path, &value) == 0 && value.IsArrayOfVariants() &&
      value.array().size() >= 2) {
    procedure_ = reinterpret_cast<KXRendererProc>(value.array()[0].ToPointer());
    instance_ = reinterpret_cast<uintptr_t>(value.array()[1].ToPointer());
    video_panel_->StopVideo();
    video_panel_->SetRenderer(procedure_, instance_);
  }
  SetDeviceName(GetCurrentCamera());
  kx::Variant capability;
  int32_t can = 0;
  if (Process(kOpGet, Path("Render\\GetCapability"), &capability) == 0 &&
      IntegerOf(capability, &can)) {
    render_capability_ = can != 0;
  }
}

void TKXCameraDevice::Unregister() {
  if (Connected()) Disconnect();
  kx::Variant name = kx::Variant::Bstr(Name());
  Process(kOpExecute, "Sender\\RemoveVideoCapture", &name);
}

std::string TKXCameraDevice::GetCurrentCamera() const {
  return CurrentDevice("VideoCapture\\CurrentCamera");
}

void TKXCameraDevice::Disconnect() {
  // An AVI slot has no capture device to release, so it leaves here before the device list is
  // touched.
  if (device_type_ == ctAvi) return;
  video_modes_.clear();
  video_inputs_.clear();
  kx::Variant zero = kx::Variant::I4(0);
  Process(kOpExecute, Path("VideoCapture\\Disconnect"), &zero);
  connected_ = false;
  Devices().SetFree(DeviceName(), true);
}

void TKXCameraDevice::Connect() {
  if (device_type_ == ctAvi) {
    ConnectAvi();
  } else {
    ConnectCamera();
  }
}

void TKXCameraDevice::ConnectAvi() {
  connected_ = true;
  TAVIPlayer& player = Collection().HardWare().AviPlayer();
  // The player's format is announced before the player starts, so the engine knows the layout when
  // the first frame comes.
  kx::Variant value = kx::Variant::Array({kx::Variant::FromPointer(player.GetVideoFormat().data()),
                                          kx::Variant::UI2(kAviRatePer100s)});
  Process(kOpExecute, Path("SetFormat"), &value);
  player.Start();
}

void TKXCameraDevice::ConnectCamera() {
  // Has to precede the IsFree test: a slot that reconnects to its own device would otherwise find
  // it taken. It also empties the input and mode lists, which are appended to below.
  if (Connected()) Disconnect();
  const std::string& device = DeviceName();
  if (device == kNoDeviceName || !Devices().IsFree(device)) {
    // The slot shows no device.
    kx::Variant none = kx::Variant::UI1(0);
    Process(kOpExecute, Path("VideoCapture\\Connect"), &none);
    if (video_panel_ != nullptr) video_panel_->Invalidate();
    return;
  }
  kx::Variant name = kx::Variant::Bstr(device);
  int32_t status = -1;
  // The engine overwrites the name with a status, so success needs both a zero result and a zero
  // status.
  connected_ = Process(kOpExecute, Path("VideoCapture\\Connect"), &name) == 0 &&
               IntegerOf(name, &status) && status == 0;
  if (!connected_) return;

  pause_ = false;
  kx::Variant page = kx::Variant::Bool(false);
  int32_t has_page = 0;
  video_property_ = Process(kOpGet, Path("VideoCapture\\CameraPropertyPage"), &page) == 0 &&
                    IntegerOf(page, &has_page) && has_page != 0;

  // Input pins: the request's status in the low 16 bits of the result, the pin in use in the
  // high ones.
  int channel = video_channel_;
  kx::Variant pins;
  // Unsigned, so that the shift below does not drag a sign bit along. A result of 0x00020000 means
  // status 0 and pin 2.
  const auto result =
      static_cast<uint32_t>(Process(kOpGet, Path("VideoCapture\\CameraPins"), &pins));
  const int current_pin = static_cast<int>(result >> 16);
  if ((result & kStatusMask) != 0) {
    channel = 0;
  } else if (pins.IsArrayOfVariants()) {
    const int count = static_cast<int>(pins.array().size());
    // A single input offers no choice, so the list stays empty and SetVideoChannel sends an empty
    // value.
    if (count > 1) {
      for (const kx::Variant& pin : pins.array()) {
        std::string text;
        pin.ToString(&text);
        video_inputs_.push_back(std::move(text));
      }
    }
    // With 4 pins and pin 2 in use, a remembered channel 5 becomes 2, 1 becomes 2, and 3 stays 3.
    if (channel >= count) channel = current_pin;
    if (current_pin > channel) channel = current_pin;
  }

  // Standards: the mask of those supported in the low 32 bits, the current in the high ones.
  kx::Variant mode = kx::Variant::UI1(0);
  int64_t answer = 0;
  if (Process(kOpGet, Path("VideoCapture\\CameraMode"), &mode) == 0 && mode.ToInt64(&answer)) {
    const auto mask = static_cast<uint32_t>(answer);
    for (const TVideoCode& code : kVideoStandards) {
      if ((mask & code.bit) != 0) video_modes_.emplace_back(code.name);
    }
  } else {
    // A failed request counts as no standards supported, which also clears current_standard_
    // below.
    answer = 0;
  }
  // A standard remembered from before is sent again only if this device supports it; otherwise it
  // is forgotten.
  if ((static_cast<uint64_t>(current_standard_) & static_cast<uint64_t>(answer)) != 0) {
    kx::Variant standard = kx::Variant::I4(static_cast<int32_t>(current_standard_));
    Process(kOpSet, Path("VideoCapture\\CameraMode"), &standard);
  } else {
    current_standard_ = 0;
  }

  SetVideoChannel(channel);
  if (video_panel_ != nullptr) video_panel_->StartVideo();
  // Marked as taken only now, when the connection has succeeded; the earlier returns leave the
  // device free.
  Devices().SetFree(device, false);
}

// Finds the list position by comparing standard bits. The result is also 0 when nothing matches or
// the list is empty.
int TKXCameraDevice::VideoMode() const {
  for (size_t i = 0; i < video_modes_.size(); ++i) {
    if (VideoStandardBit(video_modes_[i]) == current_standard_) return static_cast<int>(i);
  }
  return 0;
}

void TKXCameraDevice::SetVideoMode(int index) {
  if (!Connected() || index < 0 || index >= static_cast<int>(video_modes_.size())) return;
  const uint32_t bit = VideoStandardBit(video_modes_[static_cast<size_t>(index)]);
  kx::Variant mode = kx::Variant::UI1(0);
  int64_t answer = 0;
  // The mask is asked for afresh, and the standard is sent only if its bit is in it.
  if (Process(kOpGet, Path("VideoCapture\\CameraMode"), &mode) == 0 && mode.ToInt64(&answer) &&
      (static_cast<uint64_t>(answer) & bit) != 0) {
    kx::Variant standard = kx::Variant::I4(static_cast<int32_t>(bit));
    Process(kOpSet, Path("VideoCapture\\CameraMode"), &standard);
  }
  current_standard_ = bit;
}

void TKXCameraDevice::SetVideoChannel(int channel) {
  if (!Connected()) return;
  video_channel_ = channel;
  kx::Variant value;
  if (channel >= 0 && channel < static_cast<int>(video_inputs_.size())) {
    value = kx::Variant::I4(channel);
  }
  Process(kOpExecute, Path("VideoCapture\\CameraPins"), &value);
}

// Reading can also write: 20 from the engine gives fp20, but 25 is not in the table, so the slot
// is set to fp15 and that is returned. While not connected the answer is fp15 without asking.
TFPSMode TKXCameraDevice::FPS() {
  if (!Connected()) return fp15;
  kx::Variant rate;
  int32_t number = 0;
  if (Process(kOpGet, Path("VideoCapture\\CameraFPS"), &rate) == 0 && rate.ToInt32(&number)) {
    for (int mode = fp5; mode <= fp30; ++mode) {
      if (kFramesPerSecond[mode] == number) return static_cast<TFPSMode>(mode);
    }
  }
  SetFPS(fp15);
  return fp15;
}

void TKXCameraDevice::SetFPS(TFPSMode mode) {
  if (!Connected()) return;
  kx::Variant rate = kx::Variant::UI1(kFramesPerSecond[mode]);
  Process(kOpSet, Path("VideoCapture\\CameraFPS"), &rate);
}

void TKXCameraDevice::SetPause(bool value) {
  if (!Connected()) return;
  // The engine is told whether to run.
  kx::Variant run = kx::Variant::Bool(!value);
  // The flag follows the engine: if the command fails, the old state stays.
  if (Process(kOpExecute, Path("VideoCapture\\CameraControl"), &run) == 0) pause_ = value;
}

void TKXCameraDevice::ShowPropertyPage(uintptr_t parent_window) {
  if (!video_property_) return;
  kx::Variant parent = kx::Variant::UIntPtr(parent_window);
  Process(kOpExecute, Path("VideoCapture\\CameraPropertyPage"), &parent);
}

void TKXCameraDevice::SetVideoPanel(TVideoPanel* panel) {
  if (panel == video_panel_) return;
  TVideoPanel* old = video_panel_;
  // The first panel is only stored, since there is no old one to detach; Register links it to the
  // engine.
  if (old == nullptr) {
    video_panel_ = panel;
    return;
  }
  // Both panels stop before the engine switches windows, and the new one restarts only after it
  // has the renderer.
  old->StopVideo();
  if (panel != nullptr) panel->StopVideo();
  kx::Variant record = RecordOf(panel);
  Process(kOpExecute, Path("ResetWindow"), &record);
  video_panel_ = panel;
  if (panel == nullptr) return;
  panel->SetRenderer(procedure_, instance_);
  if (DeviceName() != kNoDeviceName) {
    panel->StartVideo();
  } else {
    panel->Invalidate();
  }
}

bool TKXCameraDevice::GetImage(QImage& image) {
  return GetRendererImage(Core(), Path("Render\\GetImage"), image);
}

}  // namespace brisvane
