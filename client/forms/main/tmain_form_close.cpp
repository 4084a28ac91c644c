// TMainForm: showing and hiding (the tray), and the shutdown: the close button, the close
// query and FormClose's fixed order.

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>

#include "client/components/common/language_module.h"
#include "client/components/common/program_globals.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/forms/dialogs/tmissed_form.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/main/tmain_form.h"
#include "client/forms/multi/tmulti_frame.h"

namespace brisvane {
namespace {

bool Calling(TKXCallState state) { return state == csCalling || state == csInConference; }

}  // namespace

void TMainForm::ShowMainWindow() {
  if (hidden_in_tray_) {
    hidden_in_tray_ = false;
    show();
  }
  if (isMinimized()) showNormal();
  // To the front; kept on top only in the compact and full-screen views, which set it.
  raise();
  activateWindow();
}

void TMainForm::TrayButtonClick() {
  if (hidden_in_tray_) return;
  if (tray_->TrayAvailable()) {
    hidden_in_tray_ = true;
    hide();
  } else {
    // Never without a window or an icon.
    showMinimized();
  }
}

void TMainForm::RequestClose() {
  if (close_requested_) return;
  tray_->SetPopupMenu(nullptr);
  close_requested_ = true;
  close();
}

void TMainForm::CloseProgram() { RequestClose(); }

void TMainForm::RestoreItemClick() {
  // The tray loses its menu when the shutdown starts.
  if (tray_->PopupMenu() != nullptr) ShowMainWindow();
}

void TMainForm::TrayMouseUp(Qt::MouseButton button) {
  if (button == Qt::LeftButton && hidden_in_tray_) RestoreItemClick();
}

void TMainForm::MainSkinClose() {
  kx::Variant to_tray = kx::Variant::UI1(0);
  core_.ReadSetting(kSettingCloseToTray, false, &to_tray);
  int32_t hide = 0;
  if (!to_tray.ToInt32(&hide) || hide == 0) {
    RequestClose();
    return;
  }
  if (Calling(core_.State()) &&
      ui_.ConfirmAction(LoadLocalizedStr(54888), kSettingAskConfirmation) == kResultYes) {
    core_.Hangup();
  }
  TrayButtonClick();
}

bool TMainForm::FormCloseQuery() {
  if (ProgramGlobals().ShutdownStarted) return false;
  if (close_requested_) return true;
  kx::Variant to_tray = kx::Variant::UI1(0);
  core_.ReadSetting(kSettingCloseToTray, false, &to_tray);
  int32_t hide = 0;
  if (!to_tray.ToInt32(&hide) || hide == 0) return true;
  if (Calling(core_.State()) &&
      ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54888), mbYesNo) == kResultYes) {
    core_.Hangup();
  }
  TrayButtonClick();
  return false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TMainForm::FormClose() {
  TProgramGlobals& globals = ProgramGlobals();
  if (closed_ || globals.ShutdownStarted) return;
  closed_ = true;
  // 1.
  globals.ShutdownStarted = true;
  tray_->SetPopupMenu(nullptr);
  if (missed_form_ != nullptr) missed_form_->CloseAndFree();
  // 2. From here on the core ignores the engine's news.
  core_.SetClosing(true);
  if (core_.State() == csInConference) {
    core_.Hangup();
    LeaveConference();
  }
  // 3-4 (the plug-ins and the automation objects) come with the automation layer.
  // 5.
  delete group_frame_.data();
  StatTimer->stop();
  magnet_->SetActive(false);
  TrayButtonClick();
  // 6. Settings.
  core_.WriteSetting(kSettingShowSelf, kx::Variant::Bool(ActionPip->isChecked()));
  TFlagsArray& flags = core_.aFlags();
  flags.int2 = SelfVideoPanel->x();
  flags.int3 = SelfVideoPanel->y();
  core_.SetPlayVolume(VolumeBar->value());
  // 7.
  MainVideoPanel->StopVideo();
  SelfVideoPanel->StopVideo();
  // 8. (The bandwidth test's wait comes with the network-test window.)
  // 9.
  std::vector<std::string> history;
  for (const QString& entry : CallToList()) history.push_back(entry.toStdString());
  core_.SetHistory(history);
  core_.WriteSetting(kSettingLocale, kx::Variant::Bstr(language_file_.toStdString()));
  // Theme files come with the skins: the stored name stays as it was.
  core_.SetSkinName(core_.SkinName());
  // 10.
  flags.int5 = hardware_.CameraDevices().Saturation();
  core_.Stop();
  // 11.
  globals.MainWindowReady = false;
  tray_->SetVisible(false);
  if (OnClosed) OnClosed();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (topmost_changing_) return;
  hidden_in_tray_ = false;
  magnet_->SetActive(true);
  if (camera_slot_->Pause()) camera_slot_->SetPause(false);
  // The first run's pages start after the first show, from the event loop.
  if (first_run_wizards_ && !first_run_posted_) {
    first_run_posted_ = true;
    Later([this] { FirstRun(); });
  }
}

void TMainForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (topmost_changing_ || event->spontaneous()) return;
  if (core_.State() != csInConference) camera_slot_->SetPause(true);
}

}  // namespace brisvane
