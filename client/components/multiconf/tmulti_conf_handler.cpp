/*
 * Maps the engine's receivers onto the layout's participant slots. A new receiver takes the first
 * free slot, state reports update its controls, and a leaver's gap is filled from the last used
 * slot. Audio and video clicks send a request to the engine and leave status_ alone; the icons
 * change when UpdateParticipant brings the new flags. last_ is the highest used index and must be
 * recomputed after in_use_ changes. Methods that hold lock_ call others that take it again, so it
 * has to be a recursive lock.
 */
#include "client/components/multiconf/tmulti_conf_handler.h"

#include <QEvent>
#include <QSignalBlocker>
#include <cmath>

#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/videopanel/render_sink_pool.h"

namespace brisvane {
namespace {

bool Has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// A slot may lack a control, so null is passed over here and callers need no check of their own.
void Enable(QWidget* widget, bool on) {
  if (widget != nullptr) widget->setEnabled(on);
}

void SetSlider(QSlider* slider, int position, bool enabled) {
  if (slider == nullptr) return;
  // The handler's own moves are no user's volume change.
  const QSignalBlocker quiet(slider);
  slider->setValue(position);
  slider->setEnabled(enabled);
}

}  // namespace

TMultiConfHandler::TMultiConfHandler() = default;

TMultiConfHandler::~TMultiConfHandler() {
  if (core_ != nullptr) core_->UnregisterClient(this);
}

// The old core is unregistered before the new one takes its place. A null core leaves the current
// one set. The loop runs on every call, so calling again with the same core hands its window to
// slots added since.
void TMultiConfHandler::SetCore(ICore* core) {
  if (core != core_ && core != nullptr) {
    if (core_ != nullptr) core_->UnregisterClient(this);
    core_ = core;
    core_->RegisterClient(this);
    RenderSinkPool::FreeWhenEngineReleased(*core_);
    self_view_.UpdateCaption();
  }
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    particapants_.Items(i).SetCoreWindow(core_ != nullptr ? core_->Window() : nullptr);
  }
}

void TMultiConfHandler::SetSeparateWindowFactory(SeparateVideoWindowFactory factory) {
  factory_ = std::move(factory);
}

std::unique_ptr<SeparateVideoWindow> TMultiConfHandler::MakeSeparateWindow() {
  return factory_ ? factory_() : nullptr;
}

// The property is stored even when the icon list is too short for the index; the button then keeps
// its previous icon.
void TMultiConfHandler::SetImageIndex(QToolButton* button, int index) {
  if (button == nullptr) return;
  button->setProperty(kImageIndexProperty, index);
  if (index >= 0 && index < images_.size()) button->setIcon(images_.at(index));
}

// Every engine request of the handler goes through here, so without a core callers get
// kNotStartedResult as an ordinary failure code.
int TMultiConfHandler::Process(int op, const std::string& path, kx::Variant* value) {
  return core_ != nullptr ? core_->Process(op, path, value) : kNotStartedResult;
}

// With slots 0, 1 and 3 in use last_ becomes 3; with none it is -1, which callers test before
// indexing.
void TMultiConfHandler::UpdateLast() {
  last_ = -1;
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    if (particapants_.Items(i).in_use_) last_ = static_cast<int>(i);
  }
}

// Marks the slot used at once, before the receiver is connected, so a caller whose connection
// fails must clear in_use_ and call UpdateLast again.
int TMultiConfHandler::TakeSlot() {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (slot.in_use_) continue;
    slot.in_use_ = true;
    slot.docked_ = true;
    UpdateLast();
    return static_cast<int>(i);
  }
  return -1;
}

TMultiConfParticapant* TMultiConfHandler::FindStream(const std::string& stream_name) {
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (slot.in_use_ && slot.stream_name_ == stream_name) return &slot;
  }
  return nullptr;
}

// The flags replace the whole status word, so a caller that toggles one bit has to pass the others
// along unchanged.
void TMultiConfHandler::WriteStatus(const std::string& stream_name, uint32_t flags) {
  kx::Variant value = kx::Variant::Array(
      {kx::Variant::Bstr(stream_name), kx::Variant::I4(static_cast<int32_t>(flags))});
  Process(kOpSet, kPathParticipantStatus, &value);
}

// The slot is taken first because the connect request carries the render window of its panel. With
// no free slot the receiver is not connected at all.
void TMultiConfHandler::ReceiverAdded(intptr_t index) {
  std::lock_guard lock(lock_);
  const int n = TakeSlot();
  if (n < 0) return;
  TMultiConfParticapant& slot = particapants_.Items(static_cast<size_t>(n));
  const TVideoPanel* panel = slot.video_panel_;
  // The array travels both ways: it goes in as render window, core window and receiver index, and
  // comes back as renderer procedure, renderer instance and stream name.
  kx::Variant value = kx::Variant::Array(
      {kx::Variant::UIntPtr(panel != nullptr ? reinterpret_cast<uintptr_t>(panel->RenderWindow())
                                             : uintptr_t{0}),
       kx::Variant::FromPointer(core_ != nullptr ? core_->Window() : nullptr),
       kx::Variant::I4(static_cast<int32_t>(index))});
  std::string stream_name;
  if (Process(kOpExecute, kPathConnectReceiverNode, &value) != 0 || !value.IsArrayOfVariants() ||
      value.array().size() < 3 || !value.array()[2].ToString(&stream_name)) {
    // Gives the reserved slot back; otherwise it would stay used with no stream behind it and
    // never be offered again.
    slot.in_use_ = false;
    UpdateLast();
    return;
  }
  const auto procedure = reinterpret_cast<KXRendererProc>(value.array()[0].ToPointer());
  const auto instance = reinterpret_cast<uintptr_t>(value.array()[1].ToPointer());
  slot.named_ = false;
  slot.stream_name_ = stream_name;
  // The receiver's name is the stream's with ">" added, so stream "abc" gives "abc>". StreamClosed
  // looks slots up by it and ParticipantLeft disconnects by it.
  slot.receiver_name_ = stream_name + ">";
  kx::Variant capability = kx::Variant::Bool(false);
  int32_t can = 0;
  // A failed request or a value that is no number counts as no permission to maximize.
  slot.can_maximize_ = Process(kOpGet, slot.Path("Render\\GetCapability"), &capability) == 0 &&
                       capability.ToInt32(&can) && can != 0;
  // The variant carries the stream name in and the flags out. On failure the flags are 0, so audio
  // and video both show as off until a report arrives.
  kx::Variant status = kx::Variant::Bstr(stream_name);
  int32_t flags = 0;
  if (Process(kOpGet, kPathParticipantStatus, &status) != 0 || !status.ToInt32(&flags)) flags = 0;
  slot.status_ = static_cast<uint32_t>(flags);
  if (procedure != nullptr && instance != 0 && slot.video_panel_ != nullptr) {
    slot.video_panel_->SetRenderer(procedure, instance);
    slot.video_panel_->StartVideo();
  }
  TUserInfo info;
  // An empty display name leaves named_ false: the caption falls back to the stream name, and
  // RefreshUserName tries again later.
  if (core_ != nullptr && core_->ReadUserInfo(stream_name, &info) && !info.display_name.isEmpty()) {
    slot.display_name_ = info.display_name;
    slot.named_ = true;
  }
  // The rest sets captions and controls, which are handled for full-panel slots alone.
  if (!slot.full_panel_) return;
  slot.SetCaption(slot.named_ ? slot.display_name_ : QString::fromStdString(stream_name));
  ShowAudio(slot);
  const bool video = Has(slot.status_, kParticipantVideoOn);
  SetImageIndex(slot.video_button_, video ? kVideoOnImage : kVideoOffImage);
  if (video) Enable(slot.screen_button_, CanUndock());
  Enable(slot.audio_button_, true);
  Enable(slot.video_button_, true);
}

// Reads status_, so callers store the new flags first. Audio off disables the slider but leaves
// its position; audio on puts it back to volume_.
void TMultiConfHandler::ShowAudio(TMultiConfParticapant& slot) {
  const bool audio = Has(slot.status_, kParticipantAudioOn);
  SetImageIndex(slot.audio_button_, audio ? kAudioOnImage : kAudioOffImage);
  if (audio) {
    SetSlider(slot.audio_slider_, slot.volume_, true);
  } else {
    Enable(slot.audio_slider_, false);
  }
}

// The engine reports an index, while slots are found by stream name, because packing moves streams
// between slots.
void TMultiConfHandler::ReceiverChanged(intptr_t index) {
  std::string name;
  const int flags = core_ != nullptr ? core_->GetReceiverState(static_cast<int>(index), &name) : 0;
  UpdateParticipant(name, static_cast<uint32_t>(flags));
}

void TMultiConfHandler::ReceiverRemoved(intptr_t index) {
  std::string name;
  if (core_ != nullptr) core_->GetReceiverState(static_cast<int>(index), &name);
  ParticipantLeft(name);
}

// Also ends the wait after a click: the audio and video buttons, which the click handlers disable,
// are enabled again at the end. An unknown stream is ignored.
void TMultiConfHandler::UpdateParticipant(const std::string& stream_name, uint32_t flags) {
  std::lock_guard lock(lock_);
  TMultiConfParticapant* slot = FindStream(stream_name);
  if (slot == nullptr) return;
  slot->status_ = flags;
  const bool video = Has(flags, kParticipantVideoOn);
  if (!slot->full_panel_) {
    if (!video) slot->CloseSeparateWindow();
    return;
  }
  ShowAudio(*slot);
  if (video) {
    SetImageIndex(slot->video_button_, kVideoOnImage);
    // While undocked the snapshot stays visible, as it stands in for the picture shown in the
    // separate window.
    if (slot->docked_ && slot->photo_image_ != nullptr) slot->photo_image_->hide();
    Enable(slot->screen_button_, CanUndock());
  } else {
    slot->CloseSeparateWindow();
    if (slot->photo_image_ != nullptr) slot->photo_image_->show();
    SetImageIndex(slot->video_button_, kVideoOffImage);
    Enable(slot->screen_button_, false);
  }
  Enable(slot->audio_button_, true);
  Enable(slot->video_button_, true);
}

// Takes a receiver name, not a stream name. The stream name is copied under the lock, because
// ParticipantLeft overwrites the slot's strings. A slot without a stream name cannot be passed on
// that way, so it is freed here.
void TMultiConfHandler::StreamClosed(const std::string& name) {
  std::string leaving;
  {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < particapants_.Count(); ++i) {
      TMultiConfParticapant& slot = particapants_.Items(i);
      if (!slot.in_use_ || slot.receiver_name_ != name) continue;
      if (slot.stream_name_.empty()) {
        slot.in_use_ = false;
        UpdateLast();
      } else {
        leaving = slot.stream_name_;
      }
      break;
    }
  }
  if (!leaving.empty()) ParticipantLeft(leaving);
}

void TMultiConfHandler::ClearPendingSlots() {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (!slot.in_use_ || slot.receiver_name_ != kPendingReceiverName) continue;
    slot.receiver_name_.clear();
    slot.in_use_ = false;
  }
  // One update after the loop is enough, since nothing in the loop reads last_.
  UpdateLast();
}

// Both panels are stopped before the renderer changes hands, then the engine is told the new
// render window. The picture is not restarted here: the caller does that with StartVideo. With no
// target panel the source is just stopped and the engine keeps its old window.
void TMultiConfHandler::MovePicture(TMultiConfParticapant& slot, TVideoPanel* from,
                                    TVideoPanel* to) {
  if (from != nullptr) from->StopVideo();
  if (to == nullptr) return;
  to->StopVideo();
  if (from != nullptr) to->SetRenderer(from->dwProc(), from->dwInstance());
  kx::Variant record = kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(to->RenderWindow()));
  Process(kOpExecute, slot.Path("ResetWindow"), &record);
}

// The argument may be the slot's own string, as in RestoreSelfView, so it is used for the lookup
// and not after the slot changes. The engine calls come before the packing, because MoveSlot
// overwrites the leaver's names.
void TMultiConfHandler::ParticipantLeft(const std::string& stream_name) {
  std::lock_guard lock(lock_);
  TMultiConfParticapant* left = FindStream(stream_name);
  if (left == nullptr) return;
  TMultiConfParticapant& n = *left;
  if (!n.docked_) n.CloseSeparateWindow();
  n.in_use_ = false;
  if (n.video_panel_ != nullptr) n.video_panel_->StopVideo();
  kx::Variant receiver = kx::Variant::Bstr(n.receiver_name_);
  Process(kOpExecute, kPathDisconnectReceiverNode, &receiver);
  WriteStatus(n.stream_name_, 0);

  // last_ still has its value from before the departure. With slots 0, 1 and 2 used and 0 leaving,
  // slot 2 moves into 0, slot 2 is reset and last_ becomes 1. When the leaver is itself the last,
  // nothing moves and it is reset.
  TMultiConfParticapant* last =
      last_ >= 0 ? &particapants_.Items(static_cast<size_t>(last_)) : nullptr;
  if (last != nullptr && last != &n && last->in_use_) MoveSlot(*last, n);
  // MoveSlot leaves the source's in_use_ set, so this test picks the same slot as the line above.
  // Clearing it there would reset the slot just filled.
  ResetSlot(last != nullptr && last != &n && last->in_use_ ? *last : n);
  UpdateLast();
}

// Packs the used slots: `from`, the last used one, moves into `to`, the leaver's.
void TMultiConfHandler::MoveSlot(TMultiConfParticapant& from, TMultiConfParticapant& to) {
  // The names are copied before MovePicture runs, because its engine request takes the path from
  // the target slot.
  to.in_use_ = from.in_use_;
  to.stream_name_ = from.stream_name_;
  to.receiver_name_ = from.receiver_name_;
  to.status_ = from.status_;
  to.can_maximize_ = from.can_maximize_;
  to.window_.reset();
  if (from.docked_) {
    SetImageIndex(to.screen_button_, kScreenDockedImage);
    MovePicture(to, from.video_panel_, to.video_panel_);
    if (to.video_panel_ != nullptr) to.video_panel_->StartVideo();
  } else {
    // The window docks back into its new slot.
    to.window_ = std::move(from.window_);
    // The window's callback still points at the old slot; without this a dock request would dock
    // the slot that is about to be reset.
    to.BindWindow();
    SetImageIndex(to.screen_button_, kScreenUndockedImage);
    // The picture stays in the separate window, so the panel must not keep the leaver's renderer.
    if (to.video_panel_ != nullptr) to.video_panel_->SetRenderer(nullptr, 0);
  }
  if (to.photo_image_ != nullptr && from.photo_image_ != nullptr) {
    // The snapshot and its visibility move together, so an undocked participant keeps the same
    // still image in the new place.
    to.photo_image_->setPixmap(from.photo_image_->pixmap());
    to.photo_image_->setHidden(from.photo_image_->isHidden());
  }
  to.docked_ = from.docked_;
  to.volume_ = from.volume_;
  to.named_ = from.named_;
  to.display_name_ = from.display_name_;
  const bool video = Has(to.status_, kParticipantVideoOn);
  Enable(to.screen_button_, video && CanUndock());
  SetImageIndex(to.video_button_, video ? kVideoOnImage : kVideoOffImage);
  const bool audio = Has(to.status_, kParticipantAudioOn);
  SetImageIndex(to.audio_button_, audio ? kAudioOnImage : kAudioOffImage);
  // A muted participant's slider shows 0, but volume_ keeps the real value, which ShowAudio
  // restores when audio comes back.
  SetSlider(to.audio_slider_, audio ? to.volume_ : 0, audio);
  // A click still waiting for its answer keeps waiting.
  Enable(to.audio_button_, from.audio_button_ == nullptr || from.audio_button_->isEnabled());
  Enable(to.video_button_, from.video_button_ == nullptr || from.video_button_->isEnabled());
  to.SetCaption(to.named_ ? to.display_name_ : QString::fromStdString(to.stream_name_));
}

// Brings the slot back to its free state. After a move window_ is already empty here, so the reset
// does not destroy the window the other slot took over. The slider shows 0 although volume_ is
// full; the next participant with audio on starts at full volume.
void TMultiConfHandler::ResetSlot(TMultiConfParticapant& slot) {
  slot.window_.reset();
  slot.volume_ = kFullVolumePercent;
  slot.named_ = false;
  slot.display_name_.clear();
  slot.stream_name_.clear();
  slot.receiver_name_.clear();
  slot.status_ = 0;
  slot.docked_ = true;
  slot.in_use_ = false;
  slot.can_maximize_ = false;
  slot.SetCaption(QString());
  if (slot.photo_image_ != nullptr) slot.photo_image_->hide();
  if (slot.video_panel_ != nullptr) {
    slot.video_panel_->StopVideo();
    slot.video_panel_->SetRenderer(nullptr, 0);
  }
  Enable(slot.audio_button_, false);
  SetImageIndex(slot.audio_button_, kAudioOnImage);
  Enable(slot.video_button_, false);
  SetImageIndex(slot.video_button_, kVideoOnImage);
  Enable(slot.screen_button_, false);
  SetImageIndex(slot.screen_button_, kScreenDockedImage);
  SetSlider(slot.audio_slider_, 0, false);
}

void TMultiConfHandler::RestoreSelfView(TVideoPanel* panel) {
  if (!self_view_.docked_) self_view_.CloseSeparateWindow();
  if (self_view_.video_panel_ != nullptr) self_view_.video_panel_->StopVideo();
  // Going down from the last used slot makes each leaver the last one, so ParticipantLeft never
  // has to move another slot. With 0 to 2 used the order is 2, 1, 0.
  for (int i = last_; i >= 0; --i) {
    TMultiConfParticapant& slot = particapants_.Items(static_cast<size_t>(i));
    if (slot.in_use_) ParticipantLeft(slot.stream_name_);
  }
  if (TKXCameraDevice* camera = self_view_.Camera()) camera->SetVideoPanel(panel);
  if (panel != nullptr) panel->StartVideo();
}

// Reads the name until it succeeds once; named_ then stops further requests. The returned call_id
// must match the stream, so another user's record is never shown on this slot.
void TMultiConfHandler::RefreshUserName(TMultiConfParticapant& slot) {
  if (core_ == nullptr || core_->State() != csInConference || !slot.in_use_ || slot.named_) {
    return;
  }
  TUserInfo info;
  if (!core_->ReadUserInfo(slot.stream_name_, &info) || info.call_id != slot.stream_name_) return;
  slot.display_name_ = info.display_name;
  slot.named_ = true;
  if (slot.full_panel_) slot.SetCaption(slot.display_name_);
}

void TMultiConfHandler::RefreshUserNames() {
  {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < particapants_.Count(); ++i) {
      TMultiConfParticapant& slot = particapants_.Items(i);
      if (slot.in_use_) RefreshUserName(slot);
    }
  }
  self_view_.UpdateCaption();
}

// Disables the controls and asks the engine for the opposite state. The exclusive or flips the
// audio bit alone: 0x300 becomes 0x200. status_ keeps the old flags until the report comes.
void TMultiConfHandler::AudioButtonClick(QToolButton* button) {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    // The search ends at the first slot without a full panel, so the full-panel slots have to come
    // first in the collection.
    if (!slot.full_panel_) break;
    if (slot.audio_button_ != button || !slot.in_use_) continue;
    Enable(slot.audio_button_, false);
    Enable(slot.audio_slider_, false);
    // Comes back with the engine's report of the change.
    WriteStatus(slot.stream_name_, slot.status_ ^ kParticipantAudioOn);
    return;
  }
}

void TMultiConfHandler::VideoButtonClick(QToolButton* button) {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (!slot.full_panel_) break;
    if (slot.video_button_ != button || !slot.in_use_) continue;
    Enable(slot.video_button_, false);
    // Undocking also waits for the report, since UpdateParticipant enables this button again just
    // when video is on.
    Enable(slot.screen_button_, false);
    WriteStatus(slot.stream_name_, slot.status_ ^ kParticipantVideoOn);
    return;
  }
}

// Sends a user's volume change to the engine. Moves made through SetSlider do not arrive here, as
// they block the slider's signals, so a reset to 0 never overwrites volume_.
void TMultiConfHandler::SliderChange(QSlider* slider) {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (!slot.full_panel_) break;
    if (slot.audio_slider_ != slider || !slot.in_use_) continue;
    slot.volume_ = slider->value();
    // Scales 0 to 100 percent to 0 to 65535: 50 gives 32767.5, which nearbyint rounds to the even
    // 32768 in the default rounding mode.
    kx::Variant volume = kx::Variant::I4(static_cast<int32_t>(std::nearbyint(
        slot.volume_ * static_cast<double>(kEngineFullVolume) / kFullVolumePercent)));
    Process(kOpSet, slot.Path("RenderAudio\\Volume"), &volume);
    return;
  }
}

// One handler serves every screen button: my own picture is tried first, then the participants.
// docked_ decides the direction, so a second click undoes the first.
void TMultiConfHandler::ScreenButtonClick(QToolButton* button) {
  std::lock_guard lock(lock_);
  if (button == self_view_.screen_button_) {
    if (!self_view_.docked_) {
      self_view_.CloseSeparateWindow();
    } else {
      self_view_.Undock();
    }
    return;
  }
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (!slot.full_panel_) break;
    if (slot.screen_button_ != button || !slot.in_use_) continue;
    if (slot.docked_) {
      slot.Undock();
    } else {
      slot.CloseSeparateWindow();
    }
    return;
  }
}

bool TMultiConfHandler::eventFilter(QObject* watched, QEvent* event) {
  // Other events leave before the lock is taken, as the filter sees all events of the watched
  // widgets.
  if (event->type() != QEvent::MouseButtonDblClick) return QObject::eventFilter(watched, event);
  std::lock_guard lock(lock_);
  // True means the double click belonged to this slot, which ends the search. A docked picture is
  // undocked; the snapshot of an undocked one raises its window.
  const auto act = [&](TCustomMultiConfParticapant& slot) {
    if (watched == slot.video_panel_ && slot.docked_) {
      slot.Undock();
      return true;
    }
    if (watched == slot.photo_image_ && !slot.docked_ && slot.window_ != nullptr) {
      slot.window_->RaiseWindow();
      return true;
    }
    return false;
  };
  // The event is not swallowed even when it was acted on, so the widget still receives its double
  // click.
  if (act(self_view_)) return false;
  for (size_t i = 0; i < particapants_.Count(); ++i) {
    TMultiConfParticapant& slot = particapants_.Items(i);
    if (!slot.full_panel_) break;
    if (slot.in_use_ && act(slot)) break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace brisvane
