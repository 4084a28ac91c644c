#pragma once

// TKXMicrophoneDevice: a microphone slot, with its input level as the hardware dialog shows it
// (falling by half the distance per poll) and its volume on the dialog's 0..1000 scale.
//
// Threads: the main thread.

#include <cstdint>
#include <string>

#include "client/components/hardware/tkx_device.h"

namespace brisvane {

class TKXMicrophoneDevice : public TKXDevice {
 public:
  TKXMicrophoneDevice(TKXDeviceSubSystem& collection, std::string name)
      : TKXDevice(collection, std::move(name)) {}

  void Register() override;
  void Unregister() override;
  void Connect() override;
  void Disconnect() override;

  // The microphone's current name in the engine, or "None".
  std::string GetCurrentCapture() const;
  void SetCapturing(bool on);
  // 0..; 0 when not connected.
  int GetLevel();
  int GetVolume() const;
  void SetVolume(int value);
  // The engine's scale, 0..65535 (65536 for the top of the dialog's scale).
  int32_t Volume() const { return volume_; }
  // The level the display holds, as the engine reads it.
  int32_t HeldLevel() const { return held_level_; }

 private:
  int32_t held_level_ = 0;
  int32_t volume_ = 0;
};

}  // namespace brisvane
