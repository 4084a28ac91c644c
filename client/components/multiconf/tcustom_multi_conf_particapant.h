#pragma once

// TCustomMultiConfParticapant: one picture slot of the group layout: its video panel, the
// snapshot shown while the picture is in a separate window, the button that undocks and docks
// it, and its caption. Undock moves the picture into a separate window from the frame's
// factory (nothing happens without one); Dock moves it back.
//
// Threads: the main thread.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <memory>

#include "client/components/multiconf/separate_video_window.h"
#include "client/components/videopanel/tvideo_panel.h"

namespace brisvane {

class TMultiConfHandler;

class TCustomMultiConfParticapant {
 public:
  explicit TCustomMultiConfParticapant(TMultiConfHandler& handler) : handler_(handler) {}
  virtual ~TCustomMultiConfParticapant() = default;
  TCustomMultiConfParticapant(const TCustomMultiConfParticapant&) = delete;
  TCustomMultiConfParticapant& operator=(const TCustomMultiConfParticapant&) = delete;

  QLabel* PhotoImage() const { return photo_image_; }
  virtual void SetPhotoImage(QLabel* image);
  TVideoPanel* VideoPanel() const { return video_panel_; }
  virtual void SetVideoPanel(TVideoPanel* panel);
  QToolButton* ScreenButton() const { return screen_button_; }
  virtual void SetScreenButton(QToolButton* button);
  // The caption.
  QLabel* Panel() const { return panel_; }
  virtual void SetPanel(QLabel* panel);

  SeparateVideoWindow* SeparateWindow() const { return window_.get(); }
  bool Docked() const { return docked_; }
  bool InUse() const { return in_use_; }
  bool CanMaximize() const { return can_maximize_; }

  virtual void Undock() = 0;
  // Moves the picture back and closes the window.
  virtual void Dock() = 0;
  // Docks an undocked slot.
  void CloseSeparateWindow();

 protected:
  // A new separate window that docks back into this slot; false without a factory.
  bool MakeWindow();
  // The window now docks back into this slot.
  void BindWindow();
  void SetCaption(const QString& caption);
  // The snapshot into PhotoImage, taken by `take` into an image of the label's size class.
  template <class Take>
  void DrawSnapshot(Take take);

  TMultiConfHandler& handler_;
  QPointer<QLabel> photo_image_;
  QPointer<TVideoPanel> video_panel_;
  QPointer<QToolButton> screen_button_;
  QPointer<QLabel> panel_;
  std::unique_ptr<SeparateVideoWindow> window_;
  bool docked_ = true;
  bool in_use_ = false;
  bool can_maximize_ = false;

  friend class TMultiConfHandler;
};

template <class Take>
void TCustomMultiConfParticapant::DrawSnapshot(Take take) {
  if (photo_image_ == nullptr) return;
  // The engine's two snapshot sizes; the larger one for a label that holds it.
  const QSize size = photo_image_->width() >= 320 ? QSize(320, 240) : QSize(160, 120);
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::black);
  if (take(image)) photo_image_->setPixmap(QPixmap::fromImage(image));
}

}  // namespace brisvane
