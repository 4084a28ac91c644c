/*
 * Shows the missed-calls notice and leaves the user's answer in the global MissedAnswer besides
 * the dialog's result. showEvent resets the answer, ListButtonClick and reject set it before they
 * call done(), and CloseAndFree leaves it alone.
 */
#include "client/forms/dialogs/tmissed_form.h"

#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/skin/form_controls.h"
#include "client/components/ui/iui.h"
#include "client/forms/dialogs/dialogs_constants.h"
#include "client/forms/dialogs/missed_answer.h"

namespace brisvane {

TMissedForm::TMissedForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("MissedForm"));
  skin_ = new SkinFrame(this);
  skin_->SetMaximizeIcon(false);
  skin_->SetMinimizeIcon(false);
  skin_->SetClientSize(QSize(kMissedClientWidth, kMissedClientHeight));
  connect(skin_, &SkinFrame::CloseClicked, this, &TMissedForm::reject);
  QWidget* client = skin_->Client();
  label_ = MakeLabel(client, "TeLabel1", 8, 16, 209);
  label_->setAlignment(Qt::AlignCenter);
  list_button_ = MakeButton(client, "TeButton1", QRect(16, 40, 75, 25));
  list_button_->setDefault(true);
  cancel_button_ = MakeButton(client, "TeButton2", QRect(128, 40, 75, 25));
  connect(list_button_, &QPushButton::clicked, this, &TMissedForm::ListButtonClick);
  connect(cancel_button_, &QPushButton::clicked, this, &TMissedForm::reject);
  RegisterForm(this);
  Localize();
}

void TMissedForm::Localize() {
  skin_->SetCaption(LoadLocalizedStr(55146));
  list_button_->setText(LoadLocalizedStr(55104));
  cancel_button_->setText(LoadLocalizedStr(55214));
  // Rebuilds the count's text in the current language from the stored number.
  SetCount(count_);
}

void TMissedForm::SetCount(int count) {
  count_ = count;
  // A count of 5 is put into text 55133; 1, 0 and negative counts all get text 55135.
  label_->setText(count > 1 ? FormatText(55133, {count}) : LoadLocalizedStr(55135));
}

void TMissedForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Reset at each showing, so an answer to an earlier notice is not taken for this one.
  MissedAnswer = kMissedNone;
  CentreOn(this, parentWidget());
}

void TMissedForm::ListButtonClick() {
  MissedAnswer = kMissedList;
  done(kResultOk);
}

void TMissedForm::reject() {
  MissedAnswer = kMissedCancel;
  done(kResultClosed);
}

void TMissedForm::CloseAndFree() {
  // Set before done(), so whoever runs once the dialog ends can already see it. Calling reject()
  // here instead would record Cancel.
  free_on_close_ = true;
  done(kResultNone);
}

}  // namespace brisvane
