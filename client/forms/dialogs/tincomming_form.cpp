/*
 * Builds the incoming-call prompt and turns each way of answering it into one signal and one
 * dialog result. The Yes button leads to YesButtonClick; the No button, Escape and the skin's
 * close icon lead to NoButtonClick. Localize covers the fixed texts, while SetTexts supplies those
 * of the call.
 */
#include "client/forms/dialogs/tincomming_form.h"

#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/skin/form_controls.h"
#include "client/components/ui/iui.h"
#include "client/forms/dialogs/dialogs_constants.h"

namespace brisvane {

TIncommingForm::TIncommingForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("IncommingForm"));
  // Before the first show: on X11 changing it later makes a new window.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  skin_ = new SkinFrame(this);
  skin_->SetMaximizeIcon(false);
  skin_->SetMinimizeIcon(false);
  skin_->SetClientSize(QSize(kIncommingClientWidth, kIncommingClientHeight));
  connect(skin_, &SkinFrame::CloseClicked, this, &TIncommingForm::reject);
  QWidget* client = skin_->Client();

  top_panel_ = new QFrame(client);
  top_panel_->setObjectName(QStringLiteral("TopPanel"));
  top_panel_->setGeometry(0, 0, kIncommingClientWidth, 73);
  confirm_label_ = MakeLabel(top_panel_, "ConfirmLabel_", 8, 12, 273);
  confirm_label_->setAlignment(Qt::AlignCenter);
  caller_label_ = MakeLabel(top_panel_, "ConfirmLabel", 48, 36, 185);
  caller_label_->setAlignment(Qt::AlignCenter);
  yes_button_ = MakeButton(client, "YesButton", QRect(64, 88, 75, 25));
  yes_button_->setDefault(true);
  no_button_ = MakeButton(client, "NoButton", QRect(152, 88, 75, 25));
  connect(yes_button_, &QPushButton::clicked, this, &TIncommingForm::YesButtonClick);
  connect(no_button_, &QPushButton::clicked, this, &TIncommingForm::NoButtonClick);

  RegisterForm(this);
  // Comes last because it writes to the frame and buttons made above.
  Localize();
}

void TIncommingForm::Localize() {
  skin_->SetCaption(LoadLocalizedStr(55360));
  yes_button_->setText(LoadLocalizedStr(55211));
  no_button_->setText(LoadLocalizedStr(55212));
}

void TIncommingForm::SetTexts(const QString& question, const QString& caller) {
  confirm_label_->setText(question);
  caller_label_->setText(caller);
}

void TIncommingForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOn(this, nullptr);
  yes_button_->setFocus();
}

void TIncommingForm::YesButtonClick() {
  // The signal goes out while the dialog is still open, so a handler must not delete the form:
  // done() runs on it next.
  emit YesClicked();
  done(kResultYes);
}

void TIncommingForm::NoButtonClick() {
  emit NoClicked();
  done(kResultNo);
}

// Makes closing count as No, signal included. A direct done() from outside, as in
// TIncommingStarter's destructor, passes by here and emits nothing.
void TIncommingForm::reject() { NoButtonClick(); }

}  // namespace brisvane
