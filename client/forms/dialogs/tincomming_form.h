#pragma once

// TIncommingForm: the incoming-call prompt ("Call Notify", client 290 x 124, centred on the
// screen, kept on top). The upper label asks, the lower one names the caller; both are plain
// text. Yes and No (and Escape) tell the main window (YesClicked, NoClicked) and end the
// dialog with that result.
//
// Threads: the main thread.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "client/components/skin/skin_frame.h"

namespace brisvane {

class TIncommingForm : public QDialog {
  Q_OBJECT

 public:
  explicit TIncommingForm(QWidget* owner);

  void SetTexts(const QString& question, const QString& caller);
  QLabel* Question() const { return confirm_label_; }
  QLabel* Caller() const { return caller_label_; }
  QPushButton* YesButton() const { return yes_button_; }
  QPushButton* NoButton() const { return no_button_; }

  void reject() override;

 signals:
  void YesClicked();
  void NoClicked();

 public slots:
  void Localize();
  void YesButtonClick();
  void NoButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SkinFrame* skin_;
  QFrame* top_panel_;
  QLabel* confirm_label_;
  QLabel* caller_label_;
  QPushButton* yes_button_;
  QPushButton* no_button_;
};

}  // namespace brisvane
