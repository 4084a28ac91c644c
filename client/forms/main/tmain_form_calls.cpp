// TMainForm: the call flow: transitions, conferences, warnings, call breaks, incoming
// queries, placing calls, conference modes, calls from the lists, remote commands and the
// address book's news.

#include <QLineEdit>
#include <QSignalBlocker>
#include <mutex>

#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/program_globals.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/forms/dialogs/tincomming_starter.h"
#include "client/forms/dialogs/tlogin_form.h"
#include "client/forms/dialogs/tmissed_form.h"
#include "client/forms/info/tinfo_form_form.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/main/tmain_form.h"
#include "client/forms/multi/tmulti_frame.h"

namespace brisvane {

// Turns the core's events into sounds, status texts, pictures and video connections, and turns the
// user's clicks into calls, answers and invitations sent back to the core. An outgoing call takes
// its id from the CallingID box, which the list handlers fill before they run
// ActionConnectExecute; the transitions that follow start the wait tone, then connect and later
// disconnect the conference. An incoming query is checked, may switch the conference mode, and is
// then answered at once or handed to a prompt whose buttons reply to the core. conference_mode_
// ties these paths together: it decides the type of a call, the panels that show video and which
// list actions are allowed. Boxes that a core event calls for go through Later, so what they need
// is captured by value first.
QString TMainForm::Cut(const QString& text) { return text.left(kMaxTextChars); }

// Posts the step to this window's own event queue, so it runs after the current handler has
// returned. Qt drops a queued call when its receiver is destroyed, so a step that captures `this`
// does not outlive the window. The state may have changed by the time it runs.
void TMainForm::Later(std::function<void()> step) {
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// The automation hooks hear of the transition first, before the window has reacted to it. The
// controls are updated after the switch, and CallProcessStep comes last, so a pending automation
// call finds the window already in its new state.
void TMainForm::KXStatusModeChange(TKXTransition transition) {
  if (ServerStatusHook) ServerStatusHook(transition);
  if (ClientStatusHook) ClientStatusHook(transition);
  TProgramGlobals& globals = ProgramGlobals();
  switch (transition) {
    case trInvalid: {
      // Read now, since the core may have left this state by the time the queued box shows.
      const QString state = QString::number(static_cast<int>(core_.State()));
      Later(
          [this, state] { ui_.IncCallMessage(mkError, QStringLiteral("ModeError"), mbOK, state); });
      break;
    }
    case trConnected:
      SetTrayPicture(kTrayNotLoggedIn);
      tray_->SetHint(LoadLocalizedStr(54934));
      SetStatusText(LoadLocalizedStr(54934));
      SetStatusPicture(kStatusOffline);
      // Clearing the flag makes this a single event: a later reconnection in the same run does not
      // start the delayed login again.
      if (globals.HiddenStart && !globals.AutomationStart) {
        globals.HiddenStart = false;
        StartDelayedLogin();
      }
      break;
    case trDisconnected:
      if (login_form_ != nullptr) login_form_->done(kResultClosed);
      SetTrayPicture(kTrayOffline);
      tray_->SetHint(LoadLocalizedStr(54933));
      SetStatusText(LoadLocalizedStr(54933));
      SetStatusPicture(kStatusOffline);
      break;
    case trLoggedIn:
      missed_since_ = QDateTime::currentDateTime();
      if (info_form_ != nullptr && info_form_->isVisible() &&
          info_form_->Page() == TInfoFormForm::ipLogin) {
        info_form_->done(kResultClosed);
      }
      if (group_frame_ != nullptr) group_frame_->MultiConf().SelfView().UpdateCaption();
      // An empty name skips both steps: an open login form is left alone and the stored last login
      // is not overwritten.
      if (!last_login_name_.isEmpty()) {
        if (login_form_ != nullptr) login_form_->done(kResultClosed);
        core_.WriteSetting(kSettingLastLogin, kx::Variant::Bstr(last_login_name_.toStdString()));
      }
      books_.ClearLists();
      {
        // Blocked so that placing the hint text is not taken for the user typing or choosing an
        // entry.
        const QSignalBlocker quiet(CallingID);
        CallingID->setCurrentIndex(-1);
        CallingID->setEditText(LoadLocalizedStr(54877));
      }
      // Marks the text in CallingID as a hint and not an id. ActionConnectExecute empties the box
      // while this is set, so code that puts a real id there must clear the flag first.
      hint_shown_ = true;
      SetStatusText(FormatText(54870, {Cut(core_.MyDisplayName())}));
      SetStatusPicture(kStatusOnline);
      tray_->SetHint(LoadLocalizedStr(54931));
      SetTrayPicture(kTrayOnline);
      break;
    case trLoggedOut:
      StopBusyTone();
      if (missed_form_ != nullptr) missed_form_->CloseAndFree();
      missed_count_ = 0;
      if (group_frame_ != nullptr) group_frame_->MultiConf().SelfView().UpdateCaption();
      conference_name_.clear();
      books_.ClearLists();
      SetStatusText(LoadLocalizedStr(54934));
      SetStatusPicture(kStatusOffline);
      tray_->SetHint(LoadLocalizedStr(54934));
      SetTrayPicture(kTrayNotLoggedIn);
      // Works although the user is no longer logged in: SetConferenceMode lets the standard mode
      // past both its login check and its rights check.
      if (conference_mode_ != kModeStandard) SetConferenceMode(kModeStandard);
      break;
    case trCalling:
      ring_wave_.Stop();
      busy_wave_.Stop();
      // The tone and the timer start together; if the call is still unanswered when the timer
      // fires, WaitTimerTimer hangs up.
      wait_wave_.Play();
      WaitTimer->start();
      break;
    case trCallAborted:
    case trConferenceEnded:
      // Calls missed in the meantime are announced once the line is free again. The signal is
      // delivered queued, so the notice does not open inside this event.
      if (missed_count_ > 0) emit MissedCallsPosted();
      break;
    case trConferenceStarted:
      EnterConference();
      break;
    case trConferenceEnding:
      LeaveConference();
      break;
  }
  UpdateControls();
  if (CallProcessStep) CallProcessStep();
}

// Runs on trConferenceStarted, and LeaveConference undoes it. The sender is connected for
// conferences of a type other than ctPublic; the receiver is connected here in the standard mode
// only, because the main window's own panels are used then.
void TMainForm::EnterConference() {
  StopSounds();
  const TConferenceType type = core_.ConferenceType();
  // Broadcast is tested first, so the owner of a broadcast gets the broadcast picture and not the
  // owner's.
  SetStatusPicture(type == ctBroadcast ? kStatusBroadcast
                   : core_.IsOwner()   ? kStatusOwner
                                       : kStatusInCall);
  if (camera_slot_->Pause()) camera_slot_->SetPause(false);
  SetTrayPicture(kTrayInConference);
  tray_->SetHint(LoadLocalizedStr(54932));
  call_start_tick_ = clock_.NowMs();
  CallTimer->start();
  UpdateControls();
  if (type != ctPublic) {
    // Both flags go in as true and ConnectSender may change them; the send actions are then
    // enabled to match what came back.
    bool audio = true;
    bool video = true;
    core_.ConnectSender(&audio, &video);
    ActionSendVideo->setEnabled(video);
    ActionSendAudio->setEnabled(audio);
  }
  if (conference_mode_ == kModeStandard) {
    // The camera moves to the small panel to free the main one for the other side's picture. In
    // group mode SetConferenceMode has already given the camera the group frame's panel.
    camera_slot_->SetVideoPanel(SelfVideoPanel);
    core_.ConnectReceiver(MainVideoPanel);
    MainVideoPanel->StartVideo();
  }
  SetStatusPanelWidths(kStatusRateWidth, kStatusSpareInConference);
  StatTimer->start();
  QualityTimer->start();
}

// Runs while the conference is ending, when ConferenceType() is still consulted to decide about
// the receiver. Timers, tray, status bar and panels go back to their logged-in state.
void TMainForm::LeaveConference() {
  StatTimer->stop();
  SetStatusPanelWidths(0, kStatusSpareIdle);
  QualityTimer->stop();
  SetTrayPicture(kTrayOnline);
  tray_->SetHint(LoadLocalizedStr(54931));
  SetStatusPicture(kStatusOnline);
  CallTimer->stop();
  if (view_mode_ == kViewFullScreen) SetViewMode(kViewNormal);
  core_.DisconnectSender();
  RecordIndicator->hide();
  // The receiver stays connected only for a conference that is not private in group mode. A
  // ctMulti conference in group mode fails both tests and keeps it; a ctPrivate one in group mode,
  // or a ctMulti one in another mode, disconnects it.
  if (core_.ConferenceType() == ctPrivate || conference_mode_ != kModeGroup) {
    core_.DisconnectReceiver();
  }
  if (conference_mode_ == kModeStandard) {
    MainVideoPanel->StopVideo();
    // Gives the main panel back to the local camera, the reverse of the step in EnterConference.
    camera_slot_->SetVideoPanel(MainVideoPanel);
  }
  // Needs a connected camera and the maximise icon. Group mode switches that icon off, so the item
  // stays disabled there.
  FullScreenItem->setEnabled(camera_slot_->Connected() && skin_->MaximizeIcon());
  ShowQuality(kQualityNone);
}

// The box and its consequence share one queued step, so closing the program or reopening the login
// follows the box and does not run ahead of it.
void TMainForm::WarningLater(TWarningNotify warning) {
  // The box and what follows it, from the event loop.
  Later([this, warning] {
    const auto box = [this](TMessageKind kind, const QString& text) {
      ui_.IncCallMessage(kind, text, mbOK);
    };
    switch (warning) {
      case wnIncompatibleCore:
        box(mkError, LoadLocalizedStr(54882));
        if (TerminateApplication) TerminateApplication();
        break;
      case wnFatalError:
        box(mkError, LoadLocalizedStr(54903));
        if (TerminateApplication) TerminateApplication();
        CloseProgram();
        break;
      case wnLoginFailed:
      case wnLoginRejected:
        box(mkWarning, LoadLocalizedStr(54901));
        // Looked at again after the box: the login is offered once more only if the connection is
        // still up and nobody has logged in since.
        if (core_.State() == csConnected) {
          UpdateControls();
          ActionLoginExecute();
        }
        break;
      case wnRegistrationFailed:
        box(mkWarning, LoadLocalizedStr(54900));
        break;
      case wnDuplicateLogin:
        box(mkWarning, LoadLocalizedStr(54902));
        break;
      case wnVersionUnsupported:
        box(mkWarning, FormatText(54881, {application_info_.AppName, ProgramGlobals().HomeSite}));
        CloseProgram();
        break;
      case wnServerBusy:
        box(mkWarning, LoadLocalizedStr(54899));
        break;
      case wnInvalidAccount:
        box(mkWarning, LoadLocalizedStr(54907));
        break;
      default:
        break;
    }
  });
}

// Sorts warnings into those that need a box and those handled on the spot. The two that end the
// program return early, without updating the controls; the others update them at once, even while
// their box is still waiting in the queue.
void TMainForm::KXCoreWarning(TWarningNotify warning) {
  switch (warning) {
    case wnIncompatibleCore:
    case wnFatalError:
      WarningLater(warning);
      return;
    case wnLoginFailed:
    case wnLoginRejected:
    case wnRegistrationFailed:
    case wnDuplicateLogin:
    case wnVersionUnsupported:
    case wnServerBusy:
    case wnInvalidAccount:
      WarningLater(warning);
      break;
    case wnPropertiesReceived:
      PropertiesReceived();
      break;
    case wnEchoChanged:
      echo_wave_.Play();
      break;
    case wnServerUnreachable:
      // The offline frame comes with its own form; the status label says "Trying to connect".
    case wnGeneric:
    default:
      break;
  }
  UpdateControls();
}

// Tells the user why the call failed without a box. busy_tone_on_ stays set until StopBusyTone,
// which lets the disconnect action end the tone although no call exists by then.
void TMainForm::StartBusyTone(const QString& text) {
  busy_tone_on_ = true;
  StatusLabel->setText(text);
  busy_wave_.Play();
  BusyTimer->start();
}

// Silences the ring and wait tones too, so callers can use it as a full reset before a new call or
// after logout.
void TMainForm::StopBusyTone() {
  BusyTimer->stop();
  busy_tone_on_ = false;
  StopSounds();
  UpdateControls();
}

void TMainForm::StopSounds() {
  ring_wave_.Stop();
  busy_wave_.Stop();
  wait_wave_.Stop();
}

void TMainForm::ShowRightsNotice() { ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54952), mbOK); }

void TMainForm::KXStatusCallBreak(TCallBreakReason reason) {
  // Must come before the switch, or it would cut off the busy tone that some reasons start there.
  StopSounds();
  // Filled for reasons told in a box; the busy kinds use the tone and the status label, and the
  // last three cases stay silent. The text is built here because logging out clears
  // conference_name_, which two of the texts contain.
  QString box;
  switch (reason) {
    case cbNoCredits:
      box = LoadLocalizedStr(54950);
      break;
    case cbNoResources:
      box = LoadLocalizedStr(54926);
      break;
    case cbUserNotFound:
      box = LoadLocalizedStr(54906);
      break;
    case cbServerBusy:
    case cbServerFull:
      StartBusyTone(LoadLocalizedStr(54899) + QStringLiteral(" ...."));
      break;
    case cbBusy:
    case cbLineBusy:
      StartBusyTone(LoadLocalizedStr(54904));
      break;
    case cbNotAvailable:
      StartBusyTone(LoadLocalizedStr(54905));
      break;
    case cbAccessDenied:
      StartBusyTone(QStringLiteral("Access denied"));
      break;
    case cbConferenceExists:
      box = LoadLocalizedStr(54924);
      break;
    case cbBadConferencePassword:
      box = LoadLocalizedStr(54925);
      break;
    case cbConferenceFull:
      box = LoadLocalizedStr(54927);
      break;
    case cbConferenceNotActive:
      box = FormatText(55303, {conference_name_});
      break;
    case cbConferenceEnded:
      box = FormatText(55302, {conference_name_});
      break;
    case cbCancelled:
    case cbConnectionLost:
    case cbConferenceClosed:
      break;
  }
  if (!box.isEmpty()) Later([this, box] { ui_.IncCallMessage(mkWarning, box, mbOK); });
  UpdateControls();
  if (CallProcessStep) CallProcessStep();
}

// With start false the query is over and EndIncoming clears up. Otherwise the query passes through
// fixed stages: silence and wake the screen, reject if the window cannot take it, switch mode,
// answer automatically if so set, and only then ring and prompt.
void TMainForm::KXCoreIncommingQuery(bool start, TInviteType type) {
  if (!start) {
    EndIncoming();
    return;
  }
  screen_saver_.Wake(this);
  invite_type_ = type;
  // Stored before the checks, so YesButtonClick can later tell how to answer from invite_type_
  // alone.
  callee_id_ = core_.GetOtherID();
  StopBusyTone();
  const TKXCallState state = core_.State();
  const bool dialog_open = group_join_dialog_open_ || hardware_dialog_open_ || network_test_open_ ||
                           preferences_open_ || network_dialog_open_;
  const bool group = conference_mode_ == kModeGroup;
  // A query normally needs the idle logged-in state. The exception is a join request in group
  // mode, which may arrive during a conference: with csInConference it passes, while a plain call
  // is rejected. An open dialog rejects every type.
  if ((group && state != csLoggedIn && type != itJoinRequest) || dialog_open ||
      (!group && state != csLoggedIn)) {
    core_.RejectCall();
    return;
  }
  // The mode the query belongs to; without the right the notice shows first (from the event
  // loop) and the prompt still follows.
  const int wanted = type == itCall ? kModeStandard : kModeGroup;
  bool rights_notice = false;
  // The right is tested here although SetConferenceMode tests it too, because that method would
  // open its notice directly, inside the core's event. Here the notice is only noted and shown by
  // the queued step.
  if (wanted != conference_mode_ && wanted != kModeStandard &&
      !HasRight(core_.Rights(), arMultiConference)) {
    rights_notice = true;
  } else {
    SetConferenceMode(wanted);
  }
  raise();
  activateWindow();
  if (view_mode_ == kViewFullScreen) SetViewMode(previous_view_mode_);

  // Starts as 0, so a setting that is absent or cannot be read as a number means no automatic
  // answer. Invitations and join requests are prompted for whatever the setting says.
  kx::Variant auto_answer = kx::Variant::UI1(0);
  core_.ReadSetting(kSettingAutoResponce, false, &auto_answer);
  int32_t answer_at_once = 0;
  if (type == itCall && auto_answer.ToInt32(&answer_at_once) && answer_at_once != 0) {
    if (hidden_in_tray_) ShowMainWindow();
    core_.AcceptCall(false);
    return;
  }

  if (incoming_prompt_ != nullptr) incoming_prompt_->deleteLater();
  incoming_prompt_ = new TIncommingStarter(
      this, [this] { YesButtonClick(); }, [this] { NoButtonClick(); });
  // Stays true until a button answers the call. If the query ends first, EndIncoming finds it
  // still set and counts a missed call.
  incoming_is_call_ = type == itCall;
  wait_wave_.Stop();
  busy_wave_.Stop();
  ring_wave_.Play();
  ring_time_ = QDateTime::currentDateTime();
  const int question_id = type == itCall ? 54874 : type == itInvitation ? 54875 : 54876;
  const QString question = LoadLocalizedStr(question_id);
  const QString caller = Cut(core_.GetOtherDisplayName()) + QStringLiteral(" ?");
  last_incoming_time_ = QDateTime::currentDateTime();
  if (missed_form_ != nullptr) missed_form_->CloseAndFree();
  // EndIncoming raises the counter as well. If this query gets 5 and is withdrawn before the
  // queued step runs, the counter stands at 6, the captured 5 no longer matches and no prompt
  // opens.
  const uint64_t generation = ++incoming_generation_;
  const QPointer<TIncommingStarter> starter = incoming_prompt_;
  Later([this, generation, starter, question, caller, rights_notice] {
    // Comes before the check because events go on arriving while the notice is open; a query
    // withdrawn during that time is then noticed below.
    if (rights_notice) ShowRightsNotice();
    // A query withdrawn meanwhile gets no prompt.
    if (generation != incoming_generation_ || starter == nullptr || starter != incoming_prompt_) {
      return;
    }
    starter->Start(question, caller);
  });
}

// Ends a query from the core's side. It counts as missed only when it was a plain call that
// neither button has answered.
void TMainForm::EndIncoming() {
  if (incoming_is_call_) {
    if (hidden_in_tray_) ShowMainWindow();
    ++missed_count_;
    // Keeps the earliest time: with calls missed at 10:00 and 10:05 the count is 2 and this
    // remains 10:00.
    if (!first_missed_time_.isValid()) first_missed_time_ = last_incoming_time_;
    emit MissedCallsPosted();
  }
  incoming_is_call_ = false;
  ++incoming_generation_;
  if (incoming_prompt_ != nullptr) {
    // Its destructor closes a prompt that shows; its exec() may be on the stack.
    TIncommingStarter* starter = incoming_prompt_.data();
    // Cleared before done(), so code that runs as the prompt closes, and a queued step still
    // waiting, no longer finds a current prompt.
    incoming_prompt_ = nullptr;
    if (TIncommingForm* prompt = starter->Prompt(); prompt != nullptr && prompt->isVisible()) {
      prompt->done(kResultClosed);
    }
    starter->deleteLater();
  }
  StopSounds();
}

void TMainForm::YesButtonClick() {
  // Cleared before the core is told, so that a query end raised by the answer is not counted as a
  // missed call.
  incoming_is_call_ = false;
  if (invite_type_ == itJoinRequest) {
    // A join request is answered by inviting the person who asked; there is no call to accept.
    core_.Invite(core_.GetOtherID());
  } else {
    core_.AcceptCall(invite_type_ == itInvitation);
    if (hidden_in_tray_) ShowMainWindow();
  }
  StopSounds();
}

void TMainForm::NoButtonClick() {
  incoming_is_call_ = false;
  core_.RejectCall();
  StopSounds();
}

// Keeps the call-to list newest first, without repeats and at most kMaxCallToEntries long. An id
// that differs only in case from an entry replaces it and moves to the top.
void TMainForm::RememberCallee() {
  const QSignalBlocker quiet(CallingID);
  const QString text = CallingID->currentText();
  // Also empties the edit field, which is why the text is read first and put back at the end.
  CallingID->setCurrentIndex(-1);
  if (text.isEmpty()) return;
  int found = -1;
  for (int i = 0; i < CallingID->count(); ++i) {
    if (CallingID->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    CallingID->removeItem(found);
  } else if (CallingID->count() > kMaxCallToEntries - 1) {
    // Drops the last entry of a full list to make room. With a limit of 10 and 10 entries, 10 > 9
    // holds, item 9 goes, and the insertion brings the count back to 10.
    CallingID->removeItem(kMaxCallToEntries - 1);
  }
  CallingID->insertItem(0, text);
  // Inserting into an empty combo box makes the new item current, so the selection is cleared
  // again.
  CallingID->setCurrentIndex(-1);
  CallingID->setEditText(text);
}

QStringList TMainForm::CallToList() const {
  QStringList list;
  for (int i = 0; i < CallingID->count(); ++i) list << CallingID->itemText(i);
  return list;
}

// Builds callee, password and type from the conference mode and places the call. Callers that fill
// CallingID themselves must clear hint_shown_ beforehand, or their id is wiped here as if it were
// the hint.
void TMainForm::ActionConnectExecute() {
  if (hint_shown_) {
    const QSignalBlocker quiet(CallingID);
    CallingID->setEditText(QString());
    hint_shown_ = false;
  }
  std::string callee;
  std::string password;
  TConferenceType type = ctPrivate;
  switch (conference_mode_) {
    case kModeStandard: {
      const QString text = CallingID->currentText();
      // One of the two characters is enough: "anna" is refused with a notice, "anna#1" goes on.
      // The test precedes RememberCallee, so refused text does not enter the list.
      if (!text.contains(u'@') && !text.contains(u'#')) {
        ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54916), mbOK);
        return;
      }
      RememberCallee();
      callee = text.toStdString();
      type = call_as_public_ ? ctPublic : ctPrivate;
      break;
    }
    case kModeGroup:
      // The join-or-create dialog comes with its form: until then every group call goes to
      // the server's default conference.
      callee = core_.GetProperty(kPropertyDefaultConference);
      password = core_.GetProperty(kPropertyDefaultConferencePassword);
      type = ctMulti;
      break;
    case kModeMulticast:
      type = ctBroadcast;
      break;
  }
  // A private call needs a callee; other types may go out without one, as a broadcast does.
  if (type != ctPrivate || !callee.empty()) {
    callee_id_ = callee;
    core_.Call(callee, password, type);
    // The public choice holds for one call only.
    call_as_public_ = false;
  }
}

// An id entered by hand is called privately, even if an earlier list choice left the public flag
// set.
void TMainForm::CallToReturnPressed() {
  call_as_public_ = false;
  ActionConnectExecute();
}

void TMainForm::CallToTextChanged(const QString& text) {
  if (changing_call_to_) return;
  if (!text.contains(u'\r') && !text.contains(u'\n')) return;
  QString plain = text;
  plain.remove(u'\r');
  plain.remove(u'\n');
  // setEditText raises the text change again; the flag makes that nested call return at once.
  // Pasted text such as an id with a line end thus becomes a single line.
  changing_call_to_ = true;
  CallingID->setEditText(plain);
  changing_call_to_ = false;
}

// A busy tone can sound when no call exists any more, so it is ended separately from the hang-up.
void TMainForm::ActionDisconnectExecute() {
  const TKXCallState state = core_.State();
  if (state == csCalling || state == csInConference) {
    core_.Hangup();
    StopSounds();
  }
  if (busy_tone_on_) StopBusyTone();
}

void TMainForm::WaitTimerTimer() {
  WaitTimer->stop();
  // The call may have been answered or broken off before the timer fired; only one still calling
  // is ended.
  if (core_.State() == csCalling) ActionDisconnectExecute();
}

// Refuses first, then takes down the old mode, sets up the new one and stores it. A refused change
// leaves conference_mode_ as it was, so callers must not assume that the switch happened.
void TMainForm::SetConferenceMode(int mode) {
  const TKXCallState state = core_.State();
  // Relies on the order of TKXCallState: values below csLoggedIn mean not logged in.
  if (state < csLoggedIn && mode != kModeStandard) {
    UpdateControls();
    return;
  }
  if (mode == conference_mode_) {
    UpdateControls();
    return;
  }
  if (mode != kModeStandard && !HasRight(core_.Rights(), arMultiConference)) {
    ShowRightsNotice();
    UpdateControls();
    return;
  }
  if (conference_mode_ == kModeGroup) {
    // The QPointer becomes null by itself, so the next switch to group mode builds a new frame.
    delete group_frame_.data();
    skin_->SetMaximizeIcon(camera_slot_->RenderCapability());
    FullScreenItem->setEnabled(camera_slot_->RenderCapability());
    CompactItem->setEnabled(true);
    MainVideoPanel->show();
  }
  if (mode == kModeGroup) {
    if (view_mode_ != kViewNormal) SetViewMode(kViewNormal);
    FullScreenItem->setEnabled(false);
    CompactItem->setEnabled(false);
    MainVideoPanel->StopVideo();
    if (group_frame_ == nullptr) {
      // The frame is given the maximise icon's state before the icon is switched off below.
      group_frame_ = new TMultiFrame(skin_->Client(), core_, MainVideoPanel, skin_->MaximizeIcon());
      group_frame_->setGeometry(1, 65, 482, 362);
      group_frame_->show();
      group_frame_->raise();
    }
    camera_slot_->SetVideoPanel(group_frame_->SelfVideoPanel());
    group_frame_->MultiConf().SelfView().SetCamera(camera_slot_);
    skin_->SetMaximizeIcon(false);
  }
  conference_mode_ = mode;
  if (core_.State() == csLoggedIn) {
    StatusLabel->setText(mode == kModeGroup       ? LoadLocalizedStr(54935)
                         : mode == kModeMulticast ? LoadLocalizedStr(54936)
                                                  : QString());
  }
  UpdateControls();
}

void TMainForm::ActionConfTypeExecute() {
  if (core_.State() == csConnected) {
    ActionLoginExecute();
    return;
  }
  // Steps round the three modes: from 2 it goes to (2 + 1) % 3 = 0. Without the right to the other
  // modes, SetConferenceMode keeps the current one.
  SetConferenceMode((conference_mode_ + 1) % 3);
}

// In the standard mode an entry is called; in group mode it is invited, which only the owner of a
// running conference may do, and not for the user's own name. Other combinations do nothing.
void TMainForm::CallFromList(int picture, const std::string& id, const QString& name) {
  const TKXCallState state = core_.State();
  if (state == csLoggedIn && conference_mode_ == kModeStandard) {
    {
      const QSignalBlocker quiet(CallingID);
      CallingID->setEditText(QString::fromStdString(id));
    }
    hint_shown_ = false;
    call_as_public_ = picture == 3;
    ActionConnectExecute();
  } else if (conference_mode_ == kModeGroup) {
    if (!(state == csInConference && core_.IsOwner())) {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54889), mbOK);
    } else if (id == core_.MyUserName()) {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54921), mbOK);
    } else if (ui_.ConfirmAction(FormatText(54919, {Cut(name)}), kSettingAskConfirmation) ==
               kResultYes) {
      core_.Invite(id);
    }
  }
}

// When logged in, a double click calls the entry; inside a group conference the owner invites it
// after confirmation. Cases that the mode forbids get a notice saying so.
void TMainForm::UserListDblClick(const std::string& id, const QString& caption, int state_picture) {
  const TKXCallState state = core_.State();
  if (state == csLoggedIn) {
    StopBusyTone();
    const std::string call_id = books_.GetUserField(id, 0, 0).toStdString();
    // A field that is not a number converts to 0, so this flag keeps such a value from being taken
    // for a real presence.
    bool known = false;
    const int presence = books_.GetUserField(id, 3, 0).toInt(&known);
    if (known && presence == kPresenceHotOwner && id != core_.MyUserName()) {
      if (conference_mode_ != kModeGroup) SetConferenceMode(kModeGroup);
      callee_id_ = call_id;
      core_.Call(call_id, std::string(), ctHotQuery);
    } else if (conference_mode_ == kModeStandard) {
      {
        const QSignalBlocker quiet(CallingID);
        CallingID->setEditText(QString::fromStdString(id));
      }
      hint_shown_ = false;
      // This list marks public entries with picture 4, whereas CallFromList looks for 3.
      call_as_public_ = state_picture == 4;
      ActionConnectExecute();
    } else if (conference_mode_ == kModeGroup) {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54889), mbOK);
    } else {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54923), mbOK);
    }
  } else if (state == csInConference && conference_mode_ == kModeGroup) {
    if (!core_.IsOwner()) {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54922), mbOK);
    } else if (id == core_.MyUserName()) {
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54921), mbOK);
    } else if (ui_.ConfirmAction(FormatText(54919, {Cut(caption)}), kSettingAskConfirmation) ==
               kResultYes) {
      core_.Invite(id);
    }
  } else if (conference_mode_ == kModeMulticast) {
    ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54923), mbOK);
  }
}

// Only fills in the id for a later call; nothing is dialled.
void TMainForm::UserListClick(const std::string& id) {
  if (core_.State() < csLoggedIn) return;
  const QSignalBlocker quiet(CallingID);
  CallingID->setEditText(QString::fromStdString(id));
  hint_shown_ = false;
}

// Handles recording requests from the other side, in the standard mode only. The name is read
// before the question is queued, while the other side is still known.
void TMainForm::KXCoreCommand(const QByteArray& text, const std::string& user) {
  if (conference_mode_ != kModeStandard) return;
  if (text == kRecordOnQuery) {
    const QString name = Cut(core_.GetOtherDisplayName());
    Later([this, name, user] {
      const int answer = ui_.IncCallMessage(mkInformation, FormatText(54865, {name}), mbYesNo);
      if (answer == kResultYes) {
        // The conference may have ended while the question was open; then a yes sends nothing and
        // shows no indicator. A refusal is sent in either case.
        if (core_.State() == csInConference) {
          core_.SendCommand(kRecordAccept, user);
          RecordIndicator->show();
          RecordIndicator->raise();
        }
      } else {
        core_.SendCommand(kRecordReject, user);
      }
    });
  } else if (text == kRecordOffNotify) {
    RecordIndicator->hide();
  }
  // Other commands go to the plug-ins, which come with the automation layer.
}

void TMainForm::KXCoreUserDetail(const std::string& /*id*/) {
  if (group_frame_ == nullptr) return;
  // The layout reads the user list under the core's lock, taken first.
  const std::lock_guard lock(core_.UserListLock());
  group_frame_->MultiConf().RefreshUserNames();
}

void TMainForm::KXBooksUserList(uint32_t /*kind*/) {
  // The address-book, directory and history windows refill their lists here once they exist.
}

void TMainForm::KXBooksBookNotify(const QString& /*name*/, TActionEnum /*action*/,
                                  TBookMessages /*result*/) {
  // Shown only while the address-book, directory or history window is visible; none exists.
}

void TMainForm::KXBooksStatusNotify(const std::string& id, int32_t status) {
  if (StatusResultHook) StatusResultHook(id, status);
}

void TMainForm::ProxyMessage(const HostMessage& message) {
  // Until the proxy question has its dialog, the engine is answered "cancelled" at once, so
  // that it never waits.
  if (message.msg == WM_KX_PROXYAUTH) core_.ProxyDialogEnd(0);
}

}  // namespace brisvane
