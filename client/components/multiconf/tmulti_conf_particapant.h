#pragma once

// TMultiConfParticapant: the slot of one group participant: beside the picture, its audio and
// video buttons and its volume slider (a slot with FullPanel has them all), and the stream it
// shows: the participant's stream name, the receiver's node name (StreamName + ">"), the
// participant's flags (audio on 0x100, video on 0x200), its display name once known, and the
// volume it is played at (0..100).
//
// Threads: the main thread.

#include <QSlider>
#include <QString>
#include <cstdint>
#include <string>

#include "client/components/multiconf/tcustom_multi_conf_particapant.h"
#include "morvelta/morvelta.h"

namespace brisvane {

class TMultiConfParticapant : public TCustomMultiConfParticapant {
 public:
  using TCustomMultiConfParticapant::TCustomMultiConfParticapant;

  bool FullPanel() const { return full_panel_; }
  void SetFullPanel(bool value) { full_panel_ = value; }
  QSlider* AudioSlider() const { return audio_slider_; }
  void SetAudioSlider(QSlider* slider);
  QToolButton* AudioButton() const { return audio_button_; }
  void SetAudioButton(QToolButton* button);
  QToolButton* VideoButton() const { return video_button_; }
  void SetVideoButton(QToolButton* button);

  const std::string& StreamName() const { return stream_name_; }
  const std::string& ReceiverName() const { return receiver_name_; }
  uint32_t Status() const { return status_; }
  bool Named() const { return named_; }
  const QString& DisplayName() const { return display_name_; }
  int Volume() const { return volume_; }
  // The core's hidden window, where the receiver posts.
  const KXWindow* CoreWindow() const { return core_window_; }
  void SetCoreWindow(const KXWindow* window) { core_window_ = window; }

  // The snapshot of the receiver's picture, the picture into a separate window.
  void Undock() override;
  void Dock() override;

 private:
  std::string Path(const char* below) const;

  QPointer<QSlider> audio_slider_;
  QPointer<QToolButton> audio_button_;
  QPointer<QToolButton> video_button_;
  std::string stream_name_;
  const KXWindow* core_window_ = nullptr;
  std::string receiver_name_;
  uint32_t status_ = 0;
  bool named_ = false;
  QString display_name_;
  int volume_ = 100;
  bool full_panel_ = false;

  friend class TMultiConfHandler;
  friend class TMultiConfHandlerTestAccess;
};

}  // namespace brisvane
