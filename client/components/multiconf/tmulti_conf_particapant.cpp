/*
 * Gives a participant's slot its controls and moves its picture between the slot's panel and a
 * separate window. The signals of the slider and the two buttons go to the handler, which does the
 * work. Undock and Dock mirror each other through docked_, and both leave the change of panels to
 * the handler's MovePicture.
 */
#include "client/components/multiconf/tmulti_conf_particapant.h"

#include "client/components/hardware/renderer_image.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/multiconf/tmulti_conf_handler.h"

namespace brisvane {

void TMultiConfParticapant::SetAudioSlider(QSlider* slider) {
  audio_slider_ = slider;
  if (slider == nullptr) return;
  // The handler is the connection's context, so the connection ends when either the slider or the
  // handler is destroyed.
  QObject::connect(slider, &QSlider::valueChanged, &handler_,
                   [this, slider] { handler_.SliderChange(slider); });
}

void TMultiConfParticapant::SetAudioButton(QToolButton* button) {
  audio_button_ = button;
  if (button == nullptr) return;
  QObject::connect(button, &QToolButton::clicked, &handler_,
                   [this, button] { handler_.AudioButtonClick(button); });
}

void TMultiConfParticapant::SetVideoButton(QToolButton* button) {
  video_button_ = button;
  if (button == nullptr) return;
  QObject::connect(button, &QToolButton::clicked, &handler_,
                   [this, button] { handler_.VideoButtonClick(button); });
}

std::string TMultiConfParticapant::Path(const char* below) const {
  return kPathReceiversNode + receiver_name_ + "\\" + below;
}

void TMultiConfParticapant::Undock() {
  if (!docked_ || !MakeWindow()) return;
  docked_ = false;
  // The snapshot is requested while the receiver still draws in the slot, before MovePicture stops
  // both panels.
  DrawSnapshot([this](QImage& image) {
    return GetRendererImage(handler_.Core(), Path("Render\\GetImage"), image);
  });
  window_->SetMaximizeAllowed(can_maximize_);
  window_->SetCaption(panel_ != nullptr ? panel_->text() : QString());
  handler_.MovePicture(*this, video_panel_, window_->VideoPanel());
  window_->VideoPanel()->StartVideo();
  if (full_panel_) {
    handler_.SetImageIndex(screen_button_, kScreenUndockedImage);
    if (photo_image_ != nullptr) photo_image_->show();
    window_->ShowWindow();
  }
}

void TMultiConfParticapant::Dock() {
  if (docked_) return;
  if (full_panel_) handler_.SetImageIndex(screen_button_, kScreenDockedImage);
  // Set before the window is closed, so a Dock call reached from here on returns at once.
  docked_ = true;
  if (photo_image_ != nullptr) photo_image_->hide();
  TVideoPanel* from = window_ != nullptr ? window_->VideoPanel() : nullptr;
  handler_.MovePicture(*this, from, video_panel_);
  if (video_panel_ != nullptr) video_panel_->StartVideo();
  if (window_ != nullptr) window_->CloseWindow();
}

}  // namespace brisvane
