#include "client/forms/dialogs/tincomming_starter.h"

#include "client/components/ui/iui.h"

namespace brisvane {

TIncommingStarter::TIncommingStarter(QWidget* owner, std::function<void()> on_yes,
                                     std::function<void()> on_no)
    : QObject(owner), owner_(owner), on_yes_(std::move(on_yes)), on_no_(std::move(on_no)) {}

TIncommingStarter::~TIncommingStarter() {
  if (prompt_ == nullptr) return;
  // The answers must not reach a handler after the query ended.
  prompt_->disconnect(this);
  if (prompt_->isVisible()) prompt_->done(kResultClosed);
}

int TIncommingStarter::Start(const QString& question, const QString& caller) {
  const QPointer<TIncommingStarter> alive(this);
  const QPointer<TIncommingForm> prompt = new TIncommingForm(owner_);
  prompt_ = prompt;
  prompt->SetTexts(question, caller);
  // The handlers are copied into the connections: they outlive nothing of this object.
  connect(prompt, &TIncommingForm::YesClicked, this, [handler = on_yes_] {
    if (handler) handler();
  });
  connect(prompt, &TIncommingForm::NoClicked, this, [handler = on_no_] {
    if (handler) handler();
  });
  const int result = prompt->exec();
  // Its exec() has returned: it may go now.
  delete prompt.data();
  if (alive) prompt_ = nullptr;
  return result;
}

}  // namespace brisvane
