#pragma once

// TInfoFormForm: the information window of the first run (client 312 x 240, centred on the
// screen): one of four pages (hardware check, network configuration, login or registration,
// language), each with its title, caption and text; Next or Login closes it, Cancel asks first
// (but on the login page). Cancelled stays set unless Next or Login closed it, so the caller
// skips the page's follow-up.
//
// The two links (Privacy Statement, Register) are plain-text labels with their own click
// handling: the address they open (through IUi::OpenUrl) never enters markup. A link is
// enabled, with the hand cursor, only when its address is set.
//
// Threads: the main thread.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "client/components/skin/skin_frame.h"
#include "client/components/ui/iui.h"

namespace brisvane {

class TInfoFormForm : public QDialog {
  Q_OBJECT

 public:
  enum TInfoPage : int { ipHardware = 0, ipNetwork = 1, ipLogin = 2, ipLanguage = 3 };

  TInfoFormForm(QWidget* owner, IUi& ui);

  void ShowHardwarePage();
  void ShowNetworkPage();
  void ShowLoginPage();
  void ShowLanguagePage();
  // Which parts show: the hardware text, the network text, the language list, the login page.
  void SetVisible(bool hardware, bool network, bool language, bool login);

  int Page() const { return page_; }
  bool Cancelled() const { return cancelled_; }
  bool LoginChosen() const { return login_chosen_; }
  const QString& RegistrationURL() const { return registration_url_; }
  void SetRegistrationURL(const QString& url) { registration_url_ = url; }
  const QString& PrivacyURL() const { return privacy_url_; }
  void SetPrivacyURL(const QString& url) { privacy_url_ = url; }
  QComboBox* LangCombo() const { return lang_combo_; }
  QString Caption() const { return skin_->Caption(); }

  void reject() override;

 public slots:
  void Localize();
  void NextButtonClick();
  void LoginButtonClick();
  void CancelButtonClick();
  void RegisterLinkClick();
  void PrivacyLinkClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowPage(int page, int title_id, int caption_id);
  void SetLink(QLabel* link, bool enabled);

  IUi& ui_;
  SkinFrame* skin_;
  QLabel* step_label_;
  QLabel* hardware_label_;
  QLabel* net_label_;
  QLabel* language_label_;
  QComboBox* lang_combo_;
  QLabel* login_label1_;
  QLabel* login_label4_;
  QLabel* login_label6_;
  QLabel* login_label7_;
  QLabel* login_label8_;
  QPushButton* next_button_;
  QPushButton* login_button_;
  QPushButton* cancel_button_;
  int page_ = ipHardware;
  int title_id_ = 0;
  int caption_id_ = 0;
  bool cancelled_ = false;
  bool login_chosen_ = false;
  QString registration_url_;
  QString privacy_url_;
};

}  // namespace brisvane
