#pragma once

// TMissedForm: the missed-calls notice (client 220 x 72, centred on the main window). On show
// MissedAnswer becomes 0; List sets 1, Cancel (the button, Escape, the skin's close button)
// sets 2. CloseAndFree (logout, shutdown) closes it leaving MissedAnswer 0; the main window
// then changes nothing and frees it once its exec() has returned.
//
// Threads: the main thread.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "client/components/skin/skin_frame.h"

namespace brisvane {

class TMissedForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMissedForm(QWidget* owner);

  // n > 1: "You have n  missed calls !"; otherwise the singular text.
  void SetCount(int count);
  int Count() const { return count_; }
  // Closes it without an answer; the owner frees it after its exec() returned.
  void CloseAndFree();
  bool FreeOnClose() const { return free_on_close_; }

  QLabel* Text() const { return label_; }
  QPushButton* ListButton() const { return list_button_; }
  QPushButton* CancelButton() const { return cancel_button_; }

  void reject() override;

 public slots:
  void Localize();
  void ListButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SkinFrame* skin_;
  QLabel* label_;
  QPushButton* list_button_;
  QPushButton* cancel_button_;
  int count_ = 0;
  bool free_on_close_ = false;
};

}  // namespace brisvane
