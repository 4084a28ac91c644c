#pragma once

// TMultiConfHandler: the group-conference layout. When the engine reports that a participant's
// stream arrived, changed or left (IMultiConfListener), the handler binds the stream's receiver
// to the first free slot and shows its picture, reflects the participant's audio and video on
// the slot's buttons and slider, and keeps the used slots packed at the front (slots 0..Last)
// when someone leaves: the last used slot moves into the leaver's, picture, window and all. It
// also serves the slots' controls: the audio and video buttons ask the broker for a new filter
// and stay disabled until the change comes back; the slider sets the volume; the screen button
// and double clicks undock a picture into a separate window and dock it back.
//
// The slot lock is re-entrant; it is taken after the core's user-list lock, never before it.
//
// Threads: the main thread.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSlider>
#include <QToolButton>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/components/core/icore.h"
#include "client/components/core/imulti_conf_listener.h"
#include "client/components/multiconf/separate_video_window.h"
#include "client/components/multiconf/tmulti_conf_particapants.h"
#include "client/components/multiconf/tself_view_handler.h"

namespace brisvane {

class TMultiConfHandler : public QObject, public IMultiConfListener {
  Q_OBJECT

 public:
  TMultiConfHandler();
  ~TMultiConfHandler() override;

  TMultiConfParticapants& Particapants() { return particapants_; }
  TSelfViewHandler& SelfView() { return self_view_; }
  ICore* Core() const { return core_; }
  // Registers with a new core; every slot gets its hidden window.
  void SetCore(ICore* core);

  // Where separate windows come from; without a factory nothing undocks.
  void SetSeparateWindowFactory(SeparateVideoWindowFactory factory);
  bool CanUndock() const { return static_cast<bool>(factory_); }
  std::unique_ptr<SeparateVideoWindow> MakeSeparateWindow();
  // The icons the image indices pick (optional: the index property is set either way).
  void SetImages(QList<QIcon> images) { images_ = std::move(images); }
  void SetImageIndex(QToolButton* button, int index);

  // The frame closes: every participant leaves, and my camera's picture goes to `panel`.
  void RestoreSelfView(TVideoPanel* panel);
  void SetMaximizeAllowed(bool value) { maximize_allowed_ = value; }
  bool MaximizeAllowed() const { return maximize_allowed_; }
  // User details arrived (called with the core's user-list lock held).
  void RefreshUserNames();
  // The last used participant slot; -1 for none.
  int Last() const { return last_; }
  std::recursive_mutex& SlotLock() { return lock_; }

  // ---- IMultiConfListener ----
  void ReceiverAdded(intptr_t index) override;
  void ReceiverChanged(intptr_t index) override;
  void ReceiverRemoved(intptr_t index) override;
  void StreamClosed(const std::string& name) override;
  void ClearPendingSlots() override;

  void UpdateParticipant(const std::string& stream_name, uint32_t flags);
  void ParticipantLeft(const std::string& stream_name);

  // The slots' controls.
  void AudioButtonClick(QToolButton* button);
  void VideoButtonClick(QToolButton* button);
  void SliderChange(QSlider* slider);
  void ScreenButtonClick(QToolButton* button);

  // A participant's picture from one panel to another: both stop, the target takes the
  // renderer and the engine draws into the target's record.
  void MovePicture(TMultiConfParticapant& slot, TVideoPanel* from, TVideoPanel* to);

 protected:
  // Double clicks on the slots' panels and snapshots.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Under the lock: the first free slot, now used and docked; -1 when none.
  int TakeSlot();
  void UpdateLast();
  TMultiConfParticapant* FindStream(const std::string& stream_name);
  void ShowAudio(TMultiConfParticapant& slot);
  void ShowState(TMultiConfParticapant& slot);
  void RefreshUserName(TMultiConfParticapant& slot);
  void ResetSlot(TMultiConfParticapant& slot);
  void MoveSlot(TMultiConfParticapant& from, TMultiConfParticapant& to);
  void WriteStatus(const std::string& stream_name, uint32_t flags);
  int Process(int op, const std::string& path, kx::Variant* value);

  std::recursive_mutex lock_;
  ICore* core_ = nullptr;
  TMultiConfParticapants particapants_{*this};
  TSelfViewHandler self_view_{*this};
  int last_ = -1;
  bool maximize_allowed_ = false;
  SeparateVideoWindowFactory factory_;
  QList<QIcon> images_;
};

}  // namespace brisvane
