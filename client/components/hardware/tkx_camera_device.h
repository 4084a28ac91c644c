#pragma once

// TKXCameraDevice: a camera slot. Its picture is shown in a video panel, whose render record
// the engine's capture source presents into; moving the slot to another panel moves the
// picture. A slot of type ctAvi is fed by the hardware component's AVI player instead of a
// capture device.
//
// Threads: the main thread.

#include <QImage>
#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

#include "client/components/hardware/tcamera_type.h"
#include "client/components/hardware/tfps_mode.h"
#include "client/components/hardware/tkx_device.h"
#include "client/components/videopanel/tvideo_panel.h"

namespace brisvane {

class TKXCameraDevice : public TKXDevice {
 public:
  TKXCameraDevice(TKXDeviceSubSystem& collection, std::string name,
                  TCameraType type = ctRealCamera);

  // Throws std::logic_error without a video panel.
  void Register() override;
  void Unregister() override;
  void Connect() override;
  void Disconnect() override;

  TCameraType DeviceType() const { return device_type_; }
  void SetDeviceType(TCameraType type) { device_type_ = type; }
  // The index in VideoModes of the current standard; 0 when none.
  int VideoMode() const;
  void SetVideoMode(int index);
  int VideoChannel() const { return video_channel_; }
  void SetVideoChannel(int channel);
  // The driver has a property page (never on Linux).
  bool VideoProperty() const { return video_property_; }
  TFPSMode FPS();
  void SetFPS(TFPSMode mode);
  bool Pause() const { return pause_; }
  void SetPause(bool value);
  TVideoPanel* VideoPanel() const { return video_panel_; }
  void SetVideoPanel(TVideoPanel* panel);

  const std::vector<std::string>& VideoModes() const { return video_modes_; }
  const std::vector<std::string>& VideoInputs() const { return video_inputs_; }
  // The current standard's bit, 0 for none.
  uint32_t CurrentStandard() const { return current_standard_; }
  bool RenderCapability() const { return render_capability_; }

  // The camera's current name in the engine, or "None".
  std::string GetCurrentCamera() const;
  void ShowPropertyPage(uintptr_t parent_window);
  // Into an image of 320 x 240 or 160 x 120 (others: nothing): the renderer's current
  // picture; left as it was (false) when the engine has none.
  bool GetImage(QImage& image);

 private:
  void ConnectCamera();
  void ConnectAvi();
  // The panel's render record as the engine takes it.
  static kx::Variant RecordOf(const TVideoPanel* panel);

  TCameraType device_type_;
  uint32_t current_standard_ = 0;
  int video_channel_ = 0;
  bool video_property_ = false;
  bool pause_ = false;
  std::vector<std::string> video_modes_;
  std::vector<std::string> video_inputs_;
  QPointer<TVideoPanel> video_panel_;
  KXRendererProc procedure_ = nullptr;
  uintptr_t instance_ = 0;
  bool render_capability_ = false;
};

}  // namespace brisvane
