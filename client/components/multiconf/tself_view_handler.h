#pragma once

// TSelfViewHandler: my own camera's slot in the group layout. Its picture is the camera slot's
// (TKXCameraDevice): undocking gives the camera slot the separate window's panel, docking gives
// it back this slot's. It counts as used and starts docked.
//
// Threads: the main thread.

#include <QPointer>

#include "client/components/multiconf/tcustom_multi_conf_particapant.h"

namespace brisvane {

class TKXCameraDevice;

class TSelfViewHandler : public TCustomMultiConfParticapant {
 public:
  explicit TSelfViewHandler(TMultiConfHandler& handler);

  // My display name as the caption: on the slot while docked, on the window while not.
  void UpdateCaption();
  // The camera slot; with it connected the picture shows and may be undocked.
  void SetCamera(TKXCameraDevice* camera);
  TKXCameraDevice* Camera() const { return camera_; }

  // Only with a connected camera.
  void Undock() override;
  void Dock() override;

 private:
  TKXCameraDevice* camera_ = nullptr;
};

}  // namespace brisvane
