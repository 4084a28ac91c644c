#pragma once

// TIncommingStarter: holds the incoming-call prompt while it is shown. Start makes the prompt
// (owned by the main window), shows it modally and frees it once its exec() has returned.
// Destroying the starter closes a prompt that still shows (with done(), never by deleting it
// inside its own exec()); the prompt then answers nothing.
//
// The main window deletes a starter with deleteLater() from the handler that learns the query
// ended, which may run inside the prompt's exec(): Start touches nothing of the starter once
// exec() returns if the starter has gone meanwhile.
//
// Threads: the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "client/forms/dialogs/tincomming_form.h"

namespace brisvane {

class TIncommingStarter : public QObject {
  Q_OBJECT

 public:
  // The prompt's answers go to `on_yes` and `on_no` (the main window's handlers).
  TIncommingStarter(QWidget* owner, std::function<void()> on_yes, std::function<void()> on_no);
  ~TIncommingStarter() override;

  // Shows the prompt modally; returns its result (kResultYes, kResultNo, or another when it
  // was closed).
  int Start(const QString& question, const QString& caller);
  TIncommingForm* Prompt() const { return prompt_.data(); }

 private:
  QWidget* owner_;
  std::function<void()> on_yes_;
  std::function<void()> on_no_;
  QPointer<TIncommingForm> prompt_;
};

}  // namespace brisvane
