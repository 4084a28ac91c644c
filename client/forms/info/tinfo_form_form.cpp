/*
 * Runs one dialog that can show a hardware, network, language or login page. Each page method
 * stores the page and its text ids through ShowPage, then lets SetVisible choose the widgets. One
 * of them has to be called before the dialog is shown, as the constructor leaves the pages' parts
 * hidden. The buttons end the dialog with done(), and cancelled_ and login_chosen_ keep what was
 * chosen.
 */
#include "client/forms/info/tinfo_form_form.h"

#include <QEvent>
#include <QMouseEvent>

#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/skin/form_controls.h"

namespace brisvane {
namespace {

constexpr int kClientWidth = 312;
constexpr int kClientHeight = 240;

// Wraps long texts and starts them at the top left. The height is fixed, so a translation has to
// fit the given rectangle.
QLabel* WrappedLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
  QLabel* label = MakeLabel(parent, name, x, y, w, h);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TInfoFormForm::TInfoFormForm(QWidget* owner, IUi& ui) : QDialog(owner), ui_(ui) {
  setObjectName(QStringLiteral("InfoFormForm"));
  skin_ = new SkinFrame(this);
  skin_->SetMaximizeIcon(false);
  skin_->SetMinimizeIcon(false);
  skin_->SetClientSize(QSize(kClientWidth, kClientHeight));
  // The close icon takes the same path as Cancel, so it asks the same question.
  connect(skin_, &SkinFrame::CloseClicked, this, &TInfoFormForm::CancelButtonClick);
  QWidget* client = skin_->Client();

  step_label_ = MakeLabel(client, "StepLabel", 8, 10, 297, 20);
  QFont bold = step_label_->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  step_label_->setFont(bold);
  // The pages' texts share the area from (8, 32) down and overlap, so only one page may be visible
  // at a time.
  hardware_label_ = WrappedLabel(client, "HardwareLabel1", 8, 32, 297, 153);
  net_label_ = WrappedLabel(client, "NetLabel1", 8, 32, 297, 137);
  language_label_ = WrappedLabel(client, "LanguageLabel", 8, 32, 297, 41);
  lang_combo_ = new QComboBox(client);
  lang_combo_->setObjectName(QStringLiteral("LangCombo"));
  lang_combo_->setGeometry(88, 80, 145, 22);
  login_label1_ = WrappedLabel(client, "LoginLabel1", 8, 32, 297, 65);
  login_label4_ = MakeLabel(client, "LoginLabel4", 8, 96, 297);
  login_label6_ = MakeLabel(client, "LoginLabel6", 8, 120, 297);
  login_label7_ = MakeLabel(client, "LoginLabel7", 8, 140, 297);
  login_label8_ = MakeLabel(client, "LoginLabel8", 8, 160, 297);
  for (QLabel* link : {login_label4_, login_label7_}) {
    link->setProperty("link", true);
    QFont font = link->font();
    font.setBold(true);
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, QColor(Qt::darkBlue));
    link->setPalette(palette);
    // A QLabel has no clicked signal, so eventFilter catches the mouse releases on the two links.
    link->installEventFilter(this);
  }
  next_button_ = MakeButton(client, "NextButton", QRect(96, 208, 75, 25));
  next_button_->setDefault(true);
  // Lies exactly over the Next button. The page methods show one or the other, never both.
  login_button_ = MakeButton(client, "LoginButton", QRect(96, 208, 75, 25));
  cancel_button_ = MakeButton(client, "CancelButton", QRect(232, 208, 75, 25));
  connect(next_button_, &QPushButton::clicked, this, &TInfoFormForm::NextButtonClick);
  connect(login_button_, &QPushButton::clicked, this, &TInfoFormForm::LoginButtonClick);
  connect(cancel_button_, &QPushButton::clicked, this, &TInfoFormForm::CancelButtonClick);

  RegisterForm(this);
  Localize();
  login_chosen_ = false;
  // No page is chosen yet; only the step title and Cancel, which SetVisible does not touch, are
  // left showing.
  SetVisible(false, false, false, false);
}

void TInfoFormForm::Localize() {
  hardware_label_->setText(LoadLocalizedStr(54842));
  net_label_->setText(LoadLocalizedStr(54816));
  language_label_->setText(LoadLocalizedStr(55372));
  login_label1_->setText(LoadLocalizedStr(54843));
  login_label4_->setText(LoadLocalizedStr(54844));
  login_label6_->setText(LoadLocalizedStr(54845));
  login_label7_->setText(LoadLocalizedStr(54846));
  login_label8_->setText(LoadLocalizedStr(54847));
  next_button_->setText(LoadLocalizedStr(55198));
  login_button_->setText(LoadLocalizedStr(55136));
  cancel_button_->setText(LoadLocalizedStr(55214));
  // An id of 0 stands for no text chosen, so the title is left alone; otherwise the current page's
  // title is loaded again in the new language. The caption works the same way.
  if (title_id_ != 0) step_label_->setText(LoadLocalizedStr(title_id_));
  if (caption_id_ != 0) skin_->SetCaption(LoadLocalizedStr(caption_id_));
}

void TInfoFormForm::SetVisible(bool hardware, bool network, bool language, bool login) {
  hardware_label_->setVisible(hardware);
  net_label_->setVisible(network);
  // The casts give the list one element type, since labels and a button are mixed in it.
  for (QWidget* part :
       {static_cast<QWidget*>(login_label1_), static_cast<QWidget*>(login_label4_),
        static_cast<QWidget*>(login_label6_), static_cast<QWidget*>(login_label7_),
        static_cast<QWidget*>(login_label8_), static_cast<QWidget*>(login_button_)}) {
    part->setVisible(login);
  }
  lang_combo_->setVisible(language);
  language_label_->setVisible(language);
  // The login page has its own button in this place, so Next serves the other three pages.
  next_button_->setVisible(hardware || network || language);
}

void TInfoFormForm::ShowPage(int page, int title_id, int caption_id) {
  // CancelButtonClick needs the page later, and Localize needs the two ids.
  page_ = page;
  title_id_ = title_id;
  caption_id_ = caption_id;
  step_label_->setText(LoadLocalizedStr(title_id));
  skin_->SetCaption(LoadLocalizedStr(caption_id));
}

void TInfoFormForm::ShowHardwarePage() {
  ShowPage(ipHardware, 54817, 55149);
  SetVisible(true, false, false, false);
}

void TInfoFormForm::ShowNetworkPage() {
  ShowPage(ipNetwork, 55144, 55143);
  SetVisible(false, true, false, false);
}

void TInfoFormForm::ShowLoginPage() {
  ShowPage(ipLogin, 54818, 54819);
  SetVisible(false, false, false, true);
  // The links follow the addresses as they stand at this call, so both must be set before the
  // login page is shown. A link with an empty address is disabled.
  SetLink(login_label7_, !registration_url_.isEmpty());
  SetLink(login_label4_, !privacy_url_.isEmpty());
}

void TInfoFormForm::ShowLanguagePage() {
  ShowPage(ipLanguage, 55371, 55370);
  SetVisible(false, false, true, false);
}

void TInfoFormForm::SetLink(QLabel* link, bool enabled) {
  link->setEnabled(enabled);
  if (enabled) {
    link->setCursor(Qt::PointingHandCursor);
  } else {
    link->unsetCursor();
  }
}

void TInfoFormForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Counts as cancelled until Next or Login says otherwise, so any other way of closing needs no
  // code of its own.
  cancelled_ = true;
  CentreOn(this, nullptr);
}

bool TInfoFormForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The filter sees the event before the label does, even when the label is disabled, so the
    // enabled state is tested here.
    if (watched == login_label7_ && login_label7_->isEnabled()) {
      RegisterLinkClick();
      return true;
    }
    if (watched == login_label4_ && login_label4_->isEnabled()) {
      PrivacyLinkClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TInfoFormForm::NextButtonClick() {
  cancelled_ = false;
  done(kResultOk);
}

void TInfoFormForm::LoginButtonClick() {
  cancelled_ = false;
  // Next and Login end with the same result; this flag tells them apart.
  login_chosen_ = true;
  done(kResultOk);
}

void TInfoFormForm::CancelButtonClick() {
  // The login page closes at once. The other pages ask first, and any answer but Yes keeps the
  // dialog open.
  if (page_ != ipLogin) {
    // With the caption "Setup" the question ends in "Setup ?". No space is added before the
    // caption, so text 55131 has to bring its own.
    const QString question = LoadLocalizedStr(55131) + skin_->Caption() + QStringLiteral(" ?");
    if (ui_.IncCallMessage(mkWarning, question, mbYesNo) != kResultYes) return;
  }
  done(kResultClosed);
}

// Replaces QDialog's own handling, so Escape cannot skip the question.
void TInfoFormForm::reject() { CancelButtonClick(); }

// eventFilter calls this only for an enabled link, which ShowLoginPage grants only when the
// address is not empty.
void TInfoFormForm::RegisterLinkClick() { ui_.OpenUrl(registration_url_); }

void TInfoFormForm::PrivacyLinkClick() { ui_.OpenUrl(privacy_url_); }

}  // namespace brisvane
