/*
 * Connects a slot's widgets to the handler and manages its separate window. Widget events go to
 * the handler, which finds the slot by comparing pointers; the window's dock request goes straight
 * to the slot's own Dock.
 */
#include "client/components/multiconf/tcustom_multi_conf_particapant.h"

#include "client/components/multiconf/tmulti_conf_handler.h"

namespace brisvane {

void TCustomMultiConfParticapant::SetPhotoImage(QLabel* image) {
  photo_image_ = image;
  if (image != nullptr) image->installEventFilter(&handler_);
}

void TCustomMultiConfParticapant::SetVideoPanel(TVideoPanel* panel) {
  video_panel_ = panel;
  if (panel != nullptr) panel->installEventFilter(&handler_);
}

void TCustomMultiConfParticapant::SetScreenButton(QToolButton* button) {
  screen_button_ = button;
  if (button == nullptr) return;
  QObject::connect(button, &QToolButton::clicked, &handler_,
                   [this, button] { handler_.ScreenButtonClick(button); });
}

void TCustomMultiConfParticapant::SetPanel(QLabel* panel) { panel_ = panel; }

void TCustomMultiConfParticapant::CloseSeparateWindow() {
  // Docking closes the window.
  if (!docked_) {
    Dock();
  } else if (window_ != nullptr) {
    window_->CloseWindow();
  }
}

// The new window replaces window_ after both checks, so a failure keeps the old one.
bool TCustomMultiConfParticapant::MakeWindow() {
  std::unique_ptr<SeparateVideoWindow> window = handler_.MakeSeparateWindow();
  if (window == nullptr || window->VideoPanel() == nullptr) return false;
  window_ = std::move(window);
  BindWindow();
  return true;
}

// The callback holds this slot's address, so a window moved to another slot must be bound again
// there.
void TCustomMultiConfParticapant::BindWindow() {
  if (window_ != nullptr) window_->SetOnDockRequest([this] { Dock(); });
}

void TCustomMultiConfParticapant::SetCaption(const QString& caption) {
  if (panel_ != nullptr) panel_->setText(caption);
}

}  // namespace brisvane
