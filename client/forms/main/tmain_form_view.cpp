// TMainForm: the view modes and their triggers, UpdateControls, the timers, the media
// controls, the self view's drag, the side windows, the help items and the screen saver.

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSignalBlocker>

#include "client/components/common/data_folders.h"
#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/program_globals.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/components/hardware/tkx_microphone_device.h"
#include "client/forms/dialogs/tincomming_starter.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/main/tmain_form.h"
#include "client/forms/multi/tmulti_frame.h"

namespace brisvane {
namespace {

// Over hours the hours run on ("25:00:01").
QString Duration(uint32_t ms) {
  // Whole seconds only: the fraction is dropped. 3,725,900 ms gives 3725 s, so 1 hour, 62 % 60 = 2
  // minutes and 5 seconds: "01:02:05". The width of 2 is a minimum, so 100 hours take three
  // digits.
  const uint32_t seconds = ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// kbit/s of a byte count over a second, always with one decimal.
QString Rate(int bytes) {
  // Made a double before the multiplication, so a large count can't overflow an int. 16000 bytes
  // give "128.0".
  return QString::number(static_cast<double>(bytes) * 8.0 / 1000.0, 'f', 1);
}

}  // namespace

void TMainForm::SetViewMode(int mode) {
  // Group mode has the normal view only. Going back to normal stays allowed, so a switch to group
  // mode can still leave another view.
  if (conference_mode_ == kModeGroup && mode != kViewNormal) return;
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  // With no screen at all the layout falls back to 800 by 600 at the origin.
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
  const auto set_topmost = [this](bool on) {
    // Nothing to change means no hide and show, which would flicker.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    // Set while the window is hidden (on X11 a change makes a new native window), then shown.
    const bool shown = isVisible();
    if (shown) {
      // Tells showEvent and hideEvent that this pair is not a real hide or show. Without it
      // hideEvent could pause the camera, and showEvent would clear the tray state and start the
      // magnet again.
      topmost_changing_ = true;
      hide();
    }
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) {
      show();
      topmost_changing_ = false;
    }
  };
  const bool from_normal = view_mode_ == kViewNormal;
  // Saved only on leaving the normal view, before any move. From normal at (300, 200) to compact,
  // then full screen, then normal, the window still returns to (300, 200), not to the compact
  // view's corner.
  if (mode != kViewNormal && from_normal) {
    normal_left_ = x();
    normal_top_ = y();
  }
  // The last switch pinned the frame to a single size. That has to go before the new client size
  // is set, and the new pin follows at the end.
  skin_->ClearConstraints();
  const bool normal = mode == kViewNormal;
  const bool compact = mode == kViewCompact;
  const bool full = mode == kViewFullScreen;

  MainMenuBar->setVisible(normal);
  StatusBar->setVisible(normal);
  SetupPanel->setVisible(normal);
  QualityImage->setVisible(normal);
  ToolPanel->setVisible(!full);
  skin_->SetMinimizeIcon(!full);
  skin_->SetBorderVisible(!full);
  PopupNormalItem->setEnabled(!normal);
  CompactItem->setEnabled(!compact);
  // Outside full screen the item depends on what the camera slot reports about rendering.
  FullScreenItem->setEnabled(full ? false : camera_slot_->RenderCapability());
  if (normal) {
    set_topmost(false);
    StatusPanel->move(42, 20);
    ScreenPanel->setGeometry(0, 64, 484, 364);
    MainVideoPanel->setGeometry(2, 66, 480, 360);
    // setParent hides a widget, hence the show() after it. The geometry is relative to the new
    // parent: the client area here, the tool panel in the compact view.
    DisconnectButton->setParent(skin_->Client());
    DisconnectButton->setGeometry(446, 22, 36, 36);
    DisconnectButton->show();
    ToolPanel->setGeometry(kMainClientWidth - 40, 21, 40,
                           kMainClientHeight - 21 - kStatusBarHeight);
    BookButton->move(1, 45);
    ChatButton->move(1, 159);
    skin_->SetClientSize(QSize(kMainClientWidth, kMainClientHeight));
    // Applying normal while already in normal leaves the window where the user put it; the saved
    // position may be older than that.
    if (!from_normal) move(normal_left_, normal_top_);
  } else if (compact) {
    StatusPanel->move(442, 20);
    set_topmost(true);
    ToolPanel->setGeometry(kCompactClientWidth - 40, 0, 40, kCompactClientHeight);
    DisconnectButton->setParent(ToolPanel);
    DisconnectButton->setGeometry(2, 2, 36, 36);
    DisconnectButton->show();
    BookButton->move(1, 40);
    ChatButton->move(1, 80);
    ScreenPanel->setGeometry(0, 0, 160, 120);
    MainVideoPanel->setGeometry(0, 0, 160, 120);
    skin_->SetClientSize(QSize(kCompactClientWidth, kCompactClientHeight));
    // The compact window goes to the top left corner of the screen it is on, not always the
    // primary one.
    move(area.topLeft());
  } else {
    set_topmost(true);
    // The virtual geometry spans all screens of the desktop: two of 1920 by 1080 side by side give
    // 3840 by 1080. Its top left can be negative, so the window moves there and not to (0, 0).
    const QRect desktop = screen != nullptr ? screen->virtualGeometry() : area;
    skin_->SetClientSize(desktop.size());
    ScreenPanel->setGeometry(0, 0, desktop.width(), desktop.height());
    MainVideoPanel->setGeometry(0, 0, desktop.width(), desktop.height());
    move(desktop.topLeft());
  }
  // The same size as both limits keeps the user from resizing the window. It is measured after the
  // border and client size are set, since both count in the frame.
  const QSize outer = skin_->FrameSizeFor(skin_->ClientSize());
  skin_->SetConstraints(outer, outer);
  // Repeating the current mode makes the previous mode equal to it, so callers that want a way
  // back must not ask for the same mode twice.
  previous_view_mode_ = view_mode_;
  view_mode_ = mode;
  LeaveFullScreenKey->setEnabled(mode == kViewFullScreen);
  // Last, because it reads view_mode_ to decide what is visible.
  UpdateControls();
}

void TMainForm::FullScreenTrigger() {
  const bool prompt_open = incoming_prompt_ != nullptr && incoming_prompt_->Prompt() != nullptr &&
                           incoming_prompt_->Prompt()->isVisible();
  // Already in full screen it must stop here: a second switch would store full screen as the
  // previous mode, and LeaveFullScreen would then lead nowhere.
  if (conference_mode_ == kModeGroup || prompt_open || view_mode_ == kViewFullScreen) return;
  SetViewMode(kViewFullScreen);
}

void TMainForm::MainVideoDblClick() {
  switch (view_mode_) {
    case kViewNormal:
      SetViewMode(kViewCompact);
      break;
    case kViewCompact:
      SetViewMode(kViewNormal);
      break;
    default:
      // Full screen returns to the view it was entered from: compact if the user came from
      // compact, otherwise normal.
      SetViewMode(previous_view_mode_);
      break;
  }
}

void TMainForm::SelfVideoDblClick() {
  // The drag ends before the layout changes, so later mouse moves can't shift the self view.
  dragging_self_view_ = false;
  MainVideoDblClick();
}

void TMainForm::MainSkinRestore() {
  if (isMaximized()) {
    showNormal();
    return;
  }
  // SetViewMode swaps current and previous, so repeated restores alternate between the same two
  // views.
  SetViewMode(previous_view_mode_);
}

void TMainForm::LeaveFullScreen() {
  if (view_mode_ == kViewFullScreen) SetViewMode(previous_view_mode_);
}

void TMainForm::ShowQuality(int index) {
  QualityImage->setProperty(kImageIndex, index);
  QualityImage->setPixmap(Picture(QStringLiteral("quality-") + QString::number(index)));
}

void TMainForm::ShowServerName() {
  const std::vector<std::string>& servers = core_.ServerList();
  const int current = core_.CurrentServer();
  // The index may be negative or past the end of the list; the name is then left empty.
  const QString name = current >= 0 && current < static_cast<int>(servers.size())
                           ? QString::fromStdString(servers[static_cast<size_t>(current)])
                           : QString();
  StatusServer->setText(QStringLiteral("  ") + Cut(name));
}

// Derives the controls afresh from the call state, conference mode, view and checked actions.
// Callers change their state first and then call this; repeating it does no harm. Several tests
// compare states by order, so the order of TKXCallState matters.
void TMainForm::UpdateControls() {
  const TKXCallState state = core_.State();
  const bool calling = state == csCalling;
  const bool in_conference = state == csInConference;
  const bool logged_in = state == csLoggedIn;
  const bool connected = state == csConnected;
  const bool normal = view_mode_ == kViewNormal;
  const TConferenceType type = core_.ConferenceType();
  const bool network_wizard_open = false;

  // The status label.
  if (calling) {
    if (conference_mode_ != kModeStandard) {
      StatusLabel->setText(LoadLocalizedStr(54937));
    } else {
      // The id stands in for the name when the user's record can't be read or has no display name.
      QString name = QString::fromStdString(callee_id_);
      TUserInfo info;
      if (core_.ReadUserInfo(callee_id_, &info) && !info.display_name.isEmpty()) {
        name = info.display_name;
      }
      name = Cut(name);
      StatusLabel->setText(core_.HandShakeSuccess() ? FormatText(54938, {name})
                                                    : LoadLocalizedStr(54939) + name);
    }
  } else if (state == csOffline && !network_wizard_open) {
    StatusLabel->setText(LoadLocalizedStr(54940));
  } else if ((connected || logged_in) && !busy_tone_on_) {
    // A conference has no branch here, since CallTimerTimer writes the label then. During the busy
    // tone the earlier text also stays, unless the state is offline.
    StatusLabel->setText(conference_mode_ == kModeGroup       ? LoadLocalizedStr(54935)
                         : conference_mode_ == kModeMulticast ? LoadLocalizedStr(54936)
                                                              : LoadLocalizedStr(54941));
  }

  const bool camera = camera_slot_->Connected();
  // Being in a conference isn't required, so the self view can be chosen beforehand. Once in one,
  // only a private conference allows it.
  const bool pip_enabled = conference_mode_ == kModeStandard &&
                           !(in_conference && type != ctPrivate) && camera && normal;
  ActionPip->setEnabled(pip_enabled);
  SelfVideoPanel->setVisible(ActionPip->isChecked() && pip_enabled && in_conference);
  if (SelfVideoPanel->isVisible()) SelfVideoPanel->raise();
  // The opposite of the panel's condition: within a call that allows the self view, either the
  // panel or this button shows, never both.
  SelfInButton->setVisible(pip_enabled && !ActionPip->isChecked() && in_conference);
  if (SelfInButton->isVisible()) SelfInButton->raise();

  // In these conference types the user's own camera and microphone are not sent.
  const bool joined = in_conference && (type == ctPublic || type == ctFreeJoin ||
                                        type == ctVIPJoin || type == ctHalfPrivateJoin);
  ActionSendVideo->setEnabled(camera && !joined);
  // The core gets checked and enabled together, while the check itself is untouched. Joining a
  // public conference stops the sending, and leaving it resumes the user's earlier choice.
  core_.SetSendVideo(ActionSendVideo->isChecked() && ActionSendVideo->isEnabled());
  ActionSendAudio->setEnabled(microphone_slot_->Connected() && !joined);
  core_.SetSendAudio(ActionSendAudio->isChecked() && ActionSendAudio->isEnabled());
  SetImage(VideoButton, ActionSendVideo->isChecked() ? kVideoOnImage : kVideoOffImage);
  SetImage(RecButton, ActionSendAudio->isChecked() ? kMicrophoneOnImage : kMicrophoneOffImage);
  ActionPlayAudio->setEnabled(core_.CurrentAudioRender() != 0);
  SetImage(VolumeButton, ActionPlayAudio->isChecked() ? kSpeakerOnImage : kSpeakerOffImage);

  // login_dialog_open_ covers both the login dialog and the logout question, so neither can be
  // opened twice.
  ActionLogin->setEnabled(state != csOffline && !core_.LoggingIn() && !login_dialog_open_);
  ActionLogin->setText(state >= csLoggedIn ? LoadLocalizedStr(54871) : LoadLocalizedStr(55306));

  // In standard mode, logged in and idle, the normal view hides this panel and shows the id field
  // in its place. Offline, the panel shows in the compact view too, but never in full screen.
  const bool status_panel =
      (normal &&
       (conference_mode_ != kModeStandard || calling || in_conference || busy_tone_on_)) ||
      (state == csOffline && !network_wizard_open && view_mode_ != kViewFullScreen);
  ActionStatusPanel->setVisible(status_panel);
  StatusPanel->setVisible(status_panel);
  if (status_panel) StatusPanel->raise();
  CallingID->setVisible(normal && !status_panel);
  SeSkinLabel1->setVisible(normal && !status_panel);

  ActionConfType->setVisible(normal);
  MultiButton->setVisible(normal);
  ActionConfType->setEnabled(connected || logged_in);
  // Hint and picture show the mode after the current one: standard, group, multicast, then
  // standard again. The starting values serve standard mode.
  int next_hint = 55153;
  int next_picture = kGroupImage;
  if (conference_mode_ == kModeGroup) {
    next_hint = 55152;
    next_picture = kMulticastImage;
  } else if (conference_mode_ == kModeMulticast) {
    next_hint = 55154;
    next_picture = kStandardImage;
  }
  ActionConfType->setToolTip(LoadLocalizedStr(next_hint));
  ActionConfType->setText(LoadLocalizedStr(next_hint));
  SetImage(MultiButton, next_picture);
  ActionConfPrivate->setChecked(conference_mode_ == kModeStandard);
  ActionConfMulti->setChecked(conference_mode_ == kModeGroup);
  ActionConfCast->setChecked(conference_mode_ == kModeMulticast);
  // Choosing a mode directly needs a login, though ActionConfType itself is already enabled when
  // merely connected. During a call neither is.
  const bool modes = ActionConfType->isEnabled() && logged_in;
  for (QAction* mode : {ActionConfPrivate, ActionConfMulti, ActionConfCast}) {
    mode->setEnabled(modes);
  }

  ActionHardware->setEnabled(state < csCalling);
  ActionConnect->setEnabled(logged_in && !busy_tone_on_ && !hardware_dialog_open_);
  // During the busy tone the state is already back to logged in, yet the user must still be able
  // to end the tone.
  ActionDisconnect->setEnabled(calling || in_conference || (logged_in && busy_tone_on_));
  ActionEcho->setEnabled(in_conference && type == ctPrivate && core_.EchoState() != 2);
  if (core_.EchoState() == 0) {
    SetImage(EchoButton, kEchoOnImage);
  } else if (core_.EchoState() == 1) {
    SetImage(EchoButton, kEchoOffImage);
  }
  ActionNetwork->setEnabled(!calling && !in_conference);
  CallingID->setEnabled(logged_in);
  // Before login no right is asked for; after it the search needs arSearchHistory.
  ActionDSearch->setEnabled(connected || (logged_in && HasRight(core_.Rights(), arSearchHistory)));
  for (QAction* side : {ActionHistory, ActionBook, ActionChat}) {
    side->setEnabled(state != csOffline);
  }
  UpdateScreenSaver();
}

void TMainForm::UpdateScreenSaver() {
  const TKXCallState state = core_.State();
  const bool wanted = core_.DisableScreenSaver() && (state == csCalling || state == csInConference);
  // Acts on changes only, so Inhibit and UnInhibit strictly alternate however often UpdateControls
  // runs.
  if (wanted == inhibited_) return;
  inhibited_ = wanted;
  if (wanted) {
    screen_saver_.Inhibit();
  } else {
    screen_saver_.UnInhibit();
  }
}

void TMainForm::StatTimerTimer() {
  int sent = 0;
  int received = 0;
  core_.GetTraffic(&sent, &received);
  const QString unit = LoadLocalizedStr(55123);
  // Rate reads its argument as the bytes of one second, so the counts must cover that long for the
  // figures to hold.
  StatusRateSent->setText(LoadLocalizedStr(54868) + Rate(sent) + unit);
  StatusRateReceived->setText(LoadLocalizedStr(54869) + Rate(received) + unit);
}

void TMainForm::QualityTimerTimer() { ShowQuality(core_.NetQuality()); }

void TMainForm::CallTimerTimer() {
  // Keeps the level within the bar: with a maximum of 100, 130 shows as 100 and -5 as 0.
  RecLevelBar->setValue(std::clamp(microphone_slot_->GetLevel(), 0, RecLevelBar->maximum()));
  // Counted from the call's start each time, so late or lost timer ticks add no error.
  const QString duration = Duration(kx::ElapsedMs(clock_.NowMs(), call_start_tick_));
  switch (conference_mode_) {
    case kModeGroup:
      StatusLabel->setText(LoadLocalizedStr(54943) + duration);
      break;
    case kModeMulticast:
      StatusLabel->setText(LoadLocalizedStr(54942) + duration);
      break;
    default:
      StatusLabel->setText(FormatText(54912, {Cut(core_.GetOtherDisplayName()), duration}));
      break;
  }
}

void TMainForm::ActionSendVideoExecute() {
  SetImage(VideoButton, ActionSendVideo->isChecked() ? kVideoOnImage : kVideoOffImage);
  // UpdateControls sends the same choice again, limited by the camera and the conference type.
  core_.SetSendVideo(ActionSendVideo->isChecked());
}

void TMainForm::ActionSendAudioExecute() {
  SetImage(RecButton, ActionSendAudio->isChecked() ? kMicrophoneOnImage : kMicrophoneOffImage);
  core_.SetSendAudio(ActionSendAudio->isChecked());
}

void TMainForm::ActionPlayAudioExecute() {
  if (ActionPlayAudio->isChecked()) {
    SetImage(VolumeButton, kSpeakerOnImage);
    core_.SetPlayVolume(VolumeBar->value());
  } else {
    SetImage(VolumeButton, kSpeakerOffImage);
    // Muting leaves the slider alone, so checking the action again brings back the old volume.
    core_.SetPlayVolume(0);
  }
}

void TMainForm::VolumeBarChange(int position) {
  core_.SetPlayVolume(position);
  // Moving the slider while muted turns the sound on again. setChecked doesn't emit triggered, so
  // the picture is set here as well.
  if (!ActionPlayAudio->isChecked()) {
    ActionPlayAudio->setChecked(true);
    SetImage(VolumeButton, kSpeakerOnImage);
  }
}

void TMainForm::RecBarChange(int position) { microphone_slot_->SetVolume(position); }

void TMainForm::SaturationBarChange(int position) {
  hardware_.CameraDevices().SetSaturation(position);
}

void TMainForm::ActionEchoExecute() {
  // State 0 asks for true and state 1 for false; any other state sends nothing. UpdateControls
  // then sets the picture from EchoState again, so the core's value has the last word.
  if (core_.EchoState() == 0) {
    SetImage(EchoButton, kEchoOffImage);
    core_.RequestEcho(true);
  } else if (core_.EchoState() == 1) {
    SetImage(EchoButton, kEchoOnImage);
    core_.RequestEcho(false);
  }
  UpdateControls();
}

void TMainForm::ActionPipExecute() { UpdateControls(); }

bool TMainForm::SelfViewMouse(QEvent* event) {
  // Only mouse events are read as such: the panel's filter sees every event.
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
    return false;
  }
  const auto* mouse = static_cast<const QMouseEvent*>(event);
  switch (type) {
    case QEvent::MouseButtonPress:
      // Returning false hands the event on: other buttons and other views don't drag.
      if (mouse->button() != Qt::LeftButton || view_mode_ != kViewNormal) return false;
      dragging_self_view_ = true;
      drag_point_ = mouse->position().toPoint();
      return true;
    case QEvent::MouseMove: {
      if (!dragging_self_view_) return false;
      const QRect bounds = MainVideoPanel->geometry();
      // The mouse position is relative to the panel. Panel at (300, 300), grabbed at (10, 10),
      // mouse now at (25, 18): wanted is (315, 308). The panel then sits under the mouse at the
      // grab point again, so drag_point_ stays fixed.
      const QPoint wanted = SelfVideoPanel->pos() + mouse->position().toPoint() - drag_point_;
      // QRect's right() is left + width - 1, hence the + 1. A video at x 2, 480 wide, and a panel
      // 160 wide allow x from 2 to 322. The max keeps the upper limit from falling below the
      // lower, which std::clamp doesn't allow; a panel that is too wide stays at the left edge.
      const int x =
          std::clamp(wanted.x(), bounds.left(),
                     std::max(bounds.left(), bounds.right() + 1 - SelfVideoPanel->width()));
      const int y =
          std::clamp(wanted.y(), bounds.top(),
                     std::max(bounds.top(), bounds.bottom() + 1 - SelfVideoPanel->height()));
      SelfVideoPanel->move(x, y);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_self_view_) return false;
      dragging_self_view_ = false;
      return true;
    case QEvent::MouseButtonDblClick:
      SelfVideoDblClick();
      return true;
    default:
      return false;
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SelfVideoPanel) {
    // True consumes the event; otherwise it goes on to the base class and the panel.
    if (SelfViewMouse(event)) return true;
  } else if (watched == MainVideoPanel) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      MainVideoDblClick();
      return true;
    }
  } else if ((watched == CallingID || watched == CallingID->lineEdit()) &&
             event->type() == QEvent::KeyPress && hint_shown_) {
    // Any key first clears the hint.
    const QSignalBlocker quiet(CallingID);
    // Cleared with the combo box's signals blocked, so its handlers don't take this for typing.
    // The key itself is passed on below and lands in the empty field.
    CallingID->setEditText(QString());
    hint_shown_ = false;
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::SideWindow(QAction* /*action*/) {
  // Connected but not logged in, a side window leads to the login instead.
  if (core_.State() == csConnected) {
    ActionLoginExecute();
    return;
  }
  // The address-book, directory, history and chat windows come with their forms.
}

void TMainForm::HelpTopicsClick() {
  ui_.OpenLocalFile(QDir(ProgramFolder()).filePath(ProgramGlobals().HelpFileName));
}

void TMainForm::OnlineHelpClick() {
  const QString help = QString::fromStdString(core_.GetProperty(kPropertyHelp));
  // A server that gives no help address leaves the program's default.
  ui_.OpenUrl(help.isEmpty() ? ProgramGlobals().DefaultHelpURL : help);
}

void TMainForm::SystemInfoClick() {
  const QString folder = ProgramFolder();
  // The program folder's own file by its full path, never through a shell.
  QProcess::startDetached(QDir(folder).filePath(QStringLiteral("hardwaretest")), {}, folder);
}

void TMainForm::PopupMenuOpening() {
  // The popup has its own items, so their state is copied each time it opens. PopupNormalItem is
  // missing here because SetViewMode keeps it up to date.
  PopupCompactItem->setEnabled(CompactItem->isEnabled());
  PopupCompactItem->setChecked(CompactItem->isChecked());
  PopupFullScreenItem->setEnabled(FullScreenItem->isEnabled());
  PopupFullScreenItem->setChecked(FullScreenItem->isChecked());
  PopupPreferencesItem->setEnabled(ActionPreferences->isEnabled());
  PopupPreferencesItem->setChecked(ActionPreferences->isChecked());
  PopupPreferencesItem->setVisible(ActionPreferences->isVisible());
}

}  // namespace brisvane
