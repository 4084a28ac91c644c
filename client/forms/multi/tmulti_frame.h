#pragma once

// TMultiFrame: the group-conference frame (482 x 362) that takes the video area while group
// mode is on. Six header panels of 160 x 180 in two rows of three: my own camera's (picture,
// snapshot, screen button) and participants 1 to 5 (with video and audio buttons and a
// volume slider); participants 6 to 8 have only a hidden picture below the frame's visible
// area. The layout handler (MultiConf) fills them as the engine reports participants.
//
// No separate-window factory is installed: participants stay docked and the screen buttons
// stay disabled. Destroying the frame gives my camera back to the main window's video panel.
//
// Threads: the main thread.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <array>
#include <memory>

#include "client/components/core/icore.h"
#include "client/components/multiconf/tmulti_conf_handler.h"
#include "client/components/videopanel/tvideo_panel.h"

namespace brisvane {

class TMultiFrame : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kFullParticipants = 5;
  static constexpr int kParticipants = 8;

  // `main_video_panel` gets my camera back when the frame goes; `maximize_allowed`: the main
  // window's skin form has its maximise icon.
  TMultiFrame(QWidget* owner, ICore& core, TVideoPanel* main_video_panel, bool maximize_allowed);
  ~TMultiFrame() override;

  TMultiConfHandler& MultiConf() { return *multi_conf_; }
  TVideoPanel* SelfVideoPanel() const { return self_video_; }
  QFrame* HeaderPanel(int index) const { return headers_[static_cast<size_t>(index)]; }

 public slots:
  void Localize();

 private:
  // One participant's controls; the last three slots have only the picture.
  struct Slot {
    QLabel* caption = nullptr;
    TVideoPanel* video = nullptr;
    QLabel* picture = nullptr;
    QToolButton* screen = nullptr;
    QToolButton* video_button = nullptr;
    QToolButton* audio_button = nullptr;
    QSlider* slider = nullptr;
  };

  QFrame* MakeHeader(int index, int x, int y);
  static QToolButton* MakeToolButton(QWidget* parent, const QString& name, int x, int y);

  std::unique_ptr<TMultiConfHandler> multi_conf_;
  QPointer<TVideoPanel> main_video_panel_;
  std::array<QFrame*, 6> headers_{};
  TVideoPanel* self_video_ = nullptr;
  QToolButton* self_screen_ = nullptr;
  std::array<Slot, kParticipants> slots_{};
};

}  // namespace brisvane
