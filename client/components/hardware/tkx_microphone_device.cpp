/*
 * Drives one microphone through engine requests under the slot's path. Register takes the device
 * and volume from the engine, Connect claims a device in the shared list and Disconnect frees it.
 * The level and volume methods convert between engine values and the dialog's scales.
 */
#include "client/components/hardware/tkx_microphone_device.h"

#include <cmath>

#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_device_list.h"

namespace brisvane {
namespace {

// Rounds half to even.
int32_t Round(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// The engine's volume scale against the dialog's: 0..1000 spans 65536 / 1010 per step, offset
// by 10 steps.
constexpr double kEngineVolumeUnits = 65536.0;
constexpr double kDialogVolumeSteps = 1010.0;
// With this offset dialog 0 becomes 649 and 1000 becomes 65536.
constexpr int kDialogVolumeOffset = 10;

}  // namespace

void TKXMicrophoneDevice::Register() {
  kx::Variant name = kx::Variant::Bstr(Name());
  Process(kOpExecute, "Sender\\AddAudioCapture", &name);
  SetDeviceName(GetCurrentCapture());
  kx::Variant volume = kx::Variant::I4(0);
  int32_t number = 0;
  volume_ = 0;
  if (Process(kOpGet, Path("AudioCapture\\MicrophoneVolume"), &volume) == 0 &&
      volume.ToInt32(&number)) {
    volume_ = number;
  }
}

void TKXMicrophoneDevice::Unregister() {
  // The disconnect request goes to the slot's own path, so it has to run before the slot is
  // removed.
  if (Connected()) Disconnect();
  kx::Variant name = kx::Variant::Bstr(Name());
  Process(kOpExecute, "Sender\\RemoveAudioCapture", &name);
}

std::string TKXMicrophoneDevice::GetCurrentCapture() const {
  return CurrentDevice("AudioCapture\\CurrentCapture");
}

void TKXMicrophoneDevice::Disconnect() {
  kx::Variant zero = kx::Variant::I4(0);
  Process(kOpExecute, Path("AudioCapture\\Disconnect"), &zero);
  connected_ = false;
  Devices().SetFree(DeviceName(), true);
}

void TKXMicrophoneDevice::Connect() {
  // Frees this slot's own device first; otherwise IsFree would refuse a reconnect to it.
  if (Connected()) Disconnect();
  const std::string& device = DeviceName();
  if (device != kNoDeviceName && Devices().IsFree(device)) {
    kx::Variant name = kx::Variant::Bstr(device);
    int32_t status = -1;
    // The engine's status is read from the variant that carried the name; both it and the call's
    // result must be 0.
    connected_ = Process(kOpExecute, Path("AudioCapture\\Connect"), &name) == 0 &&
                 name.ToInt32(&status) && status == 0;
    if (connected_) Devices().SetFree(device, false);
    return;
  }
  // Reached for "None" and for a device that is taken or unlisted; the slot stays unconnected.
  kx::Variant none = kx::Variant::UI1(0);
  Process(kOpExecute, Path("AudioCapture\\Connect"), &none);
}

void TKXMicrophoneDevice::SetCapturing(bool on) {
  if (!Connected()) return;
  kx::Variant zero = kx::Variant::I4(0);
  Process(kOpExecute, Path(on ? "AudioCapture\\Start" : "AudioCapture\\Stop"), &zero);
}

int TKXMicrophoneDevice::GetLevel() {
  if (!Connected()) return 0;
  kx::Variant level;
  int32_t b = 0;
  if (Process(kOpGet, Path("AudioCapture\\MicrophoneLevel"), &level) != 0 || !level.ToInt32(&b)) {
    b = 0;
  }
  // The display falls by half the distance per poll.
  if (b < held_level_) b = Round(b + (held_level_ - b) / 2.0);
  // Keeps the logarithm finite. With 1000 held and 200 read, b is 600 here and 22 is shown.
  if (b == 0) b = 1;
  held_level_ = b;
  const int32_t shown = Round(44.0 * std::log10(static_cast<double>(b)) - 100.0);
  return shown < 0 ? 0 : shown;
}

int TKXMicrophoneDevice::GetVolume() const {
  return Round(volume_ * kDialogVolumeSteps / kEngineVolumeUnits - kDialogVolumeOffset);
}

void TKXMicrophoneDevice::SetVolume(int value) {
  const int32_t v = Round((value + kDialogVolumeOffset) * kEngineVolumeUnits / kDialogVolumeSteps);
  // Compared on the engine's scale: 500 gives 33092, which GetVolume turns back into 500. A change
  // on an unconnected slot is dropped, not kept for later.
  if (v == volume_ || !Connected()) return;
  volume_ = v;
  kx::Variant volume = kx::Variant::I4(v);
  Process(kOpSet, Path("AudioCapture\\MicrophoneVolume"), &volume);
}

}  // namespace brisvane
