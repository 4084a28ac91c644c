#pragma once

// FakeUi: an IUi that answers the forms' boxes and questions from a script and notes each in
// the shared call log ("Box 1 <text>", "Confirm <setting> <text>", "OpenUrl <url>").

#include <QString>
#include <deque>
#include <functional>
#include <string>

#include "client/components/ui/iui.h"
#include "tests/client/support/call_log.h"

namespace brisvane::testing {

class FakeUi final : public IUi {
 public:
  explicit FakeUi(CallLog& log) : log_(log) {}

  // The next answers, in order; once they run out every box answers `default_answer`.
  std::deque<int> answers;
  int default_answer = kResultOk;
  // Runs inside the box, as the user's wait would (events of the core may arrive then).
  std::function<void()> while_open;
  bool open_url_result = true;
  std::vector<QString> texts;
  std::vector<QString> captions;

  int IncCallMessage(TMessageKind kind, const QString& text, TMessageButtons buttons,
                     const QString& caption) override {
    log_.Add("Box " + std::to_string(buttons) + " " + text.toStdString());
    static_cast<void>(kind);
    texts.push_back(text);
    captions.push_back(caption);
    return Answer();
  }
  int ConfirmAction(const QString& text, const std::string& setting) override {
    log_.Add("Confirm " + setting + " " + text.toStdString());
    texts.push_back(text);
    return Answer();
  }
  bool OpenUrl(const QString& url) override {
    log_.Add("OpenUrl " + url.toStdString());
    return open_url_result;
  }
  bool OpenLocalFile(const QString& path) override {
    log_.Add("OpenLocalFile " + path.toStdString());
    return true;
  }

 private:
  int Answer() {
    if (while_open) while_open();
    if (answers.empty()) return default_answer;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  CallLog& log_;
};

}  // namespace brisvane::testing
