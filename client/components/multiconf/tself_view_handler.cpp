/*
 * Shows the user's own camera in its slot or in a separate window. The camera device does the
 * drawing, so undocking and docking hand it a different panel, while docked_ decides where the
 * caption goes. SetCamera has to supply a connected camera before Undock does anything.
 */
#include "client/components/multiconf/tself_view_handler.h"

#include "client/components/hardware/tkx_camera_device.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/multiconf/tmulti_conf_handler.h"

namespace brisvane {

TSelfViewHandler::TSelfViewHandler(TMultiConfHandler& handler)
    : TCustomMultiConfParticapant(handler) {
  in_use_ = true;
}

void TSelfViewHandler::UpdateCaption() {
  const ICore* core = handler_.Core();
  const QString name = core != nullptr ? core->MyDisplayName() : QString();
  if (docked_) {
    SetCaption(name);
  } else if (window_ != nullptr) {
    window_->SetCaption(name);
  }
}

void TSelfViewHandler::SetCamera(TKXCameraDevice* camera) {
  camera_ = camera;
  const bool connected = camera_ != nullptr && camera_->Connected();
  if (screen_button_ != nullptr) {
    screen_button_->setEnabled(connected && handler_.CanUndock());
  }
  if (video_panel_ == nullptr) return;
  if (connected) {
    video_panel_->StartVideo();
  } else {
    video_panel_->StopVideo();
  }
}

void TSelfViewHandler::Undock() {
  // MakeWindow comes last, so no window is requested without a connected camera.
  if (!docked_ || camera_ == nullptr || !camera_->Connected() || !MakeWindow()) return;
  docked_ = false;
  DrawSnapshot([this](QImage& image) { return camera_->GetImage(image); });
  window_->SetMaximizeAllowed(handler_.MaximizeAllowed());
  // docked_ is already false here, so the name goes to the window's caption and not to the slot's.
  UpdateCaption();
  camera_->SetVideoPanel(window_->VideoPanel());
  handler_.SetImageIndex(screen_button_, kScreenUndockedImage);
  if (photo_image_ != nullptr) photo_image_->show();
  window_->ShowWindow();
}

void TSelfViewHandler::Dock() {
  if (docked_) return;
  handler_.SetImageIndex(screen_button_, kScreenDockedImage);
  docked_ = true;
  if (photo_image_ != nullptr) photo_image_->hide();
  // The camera gets the slot's panel back before the window closes, so it does not go on drawing
  // into the window's panel.
  if (camera_ != nullptr) camera_->SetVideoPanel(video_panel_);
  UpdateCaption();
  if (window_ != nullptr) window_->CloseWindow();
}

}  // namespace brisvane
