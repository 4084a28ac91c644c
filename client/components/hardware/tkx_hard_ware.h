#pragma once

// TKXHardWare: the program's capture and playback slots (microphones, cameras, playback
// devices), attached to the core: registered in the engine's sender when the core has started
// and removed before it stops, with the device lists reloaded at the start. It owns the AVI
// player that feeds a camera slot of type ctAvi (always the slot "VideoCaptureSlot") with the
// frames of an uncompressed AVI file.
//
// The AVI player runs on a thread of its own and pushes each frame from there, the program's
// one request to the engine off the main thread; it is stopped and joined when the core stops,
// before the slots are removed.
//
// Threads: the main thread, except AviVideoData (the AVI player's thread).

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/components/core/icore.h"
#include "client/components/core/icore_listener.h"
#include "client/components/hardware/tkx_camera_device_sub_system.h"
#include "client/components/hardware/tkx_microphone_device_sub_system.h"
#include "client/components/hardware/tkx_play_device_sub_system.h"
#include "client/components/media/playback_tick.h"
#include "client/components/media/tavi_player.h"
#include "platform/sys/clock.h"

namespace brisvane {

// The slot the AVI player's frames are pushed into.
inline constexpr char kAviVideoSlotName[] = "VideoCaptureSlot";
// The AVI file's default name, in the user's data folder.
inline constexpr char kDefaultAviFileName[] = "Capture.avi";

class TKXHardWare : public ICoreListener {
 public:
  TKXHardWare();
  // The AVI player on the given clock and tick (tests).
  TKXHardWare(const kx::Clock& clock, PlaybackTick& tick);
  // Stops the AVI player and leaves the core.
  ~TKXHardWare() override;
  TKXHardWare(const TKXHardWare&) = delete;
  TKXHardWare& operator=(const TKXHardWare&) = delete;

  ICore* Core() const { return core_; }
  // Registers with a new core; every slot gets it.
  void SetCore(ICore* core);

  TKXMicrophoneDeviceSubSystem& Microphones() { return microphones_; }
  TKXPlayDeviceSubSystem& PlayDevices() { return play_devices_; }
  TKXCameraDeviceSubSystem& CameraDevices() { return cameras_; }
  // Every slot of the three collections, in the order they were made.
  const std::vector<TKXDevice*>& Slots() const { return slots_; }

  // Cameras, microphones, then playback devices.
  void RefreshDevices();

  // ---- ICoreListener ----
  void CoreStarted() override;
  void CoreStopping() override;

  // One frame of the AVI player into the engine.
  void AviVideoData(const uint8_t* data, uint32_t size);
  TAVIPlayer& AviPlayer() { return *avi_player_; }
  // The AVI player's file; "Capture.avi" in the user's data folder unless set.
  const QString& AviFileName() const { return avi_file_name_; }
  void SetAviFileName(const QString& name);

  // Kept by the slots themselves.
  void AddSlot(TKXDevice* slot) { slots_.push_back(slot); }
  void RemoveSlot(TKXDevice* slot);

 private:
  void SetUp();

  ICore* core_ = nullptr;
  std::unique_ptr<TAVIPlayer> avi_player_;
  QString avi_file_name_;
  std::vector<TKXDevice*> slots_;
  TKXMicrophoneDeviceSubSystem microphones_{*this};
  TKXPlayDeviceSubSystem play_devices_{*this};
  TKXCameraDeviceSubSystem cameras_{*this};
};

}  // namespace brisvane
