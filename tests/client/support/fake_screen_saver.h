#pragma once

// FakeScreenSaver: an IScreenSaver that notes "Inhibit", "UnInhibit" and "Wake" in the shared
// call log.

#include "client/components/ui/iscreen_saver.h"
#include "tests/client/support/call_log.h"

namespace brisvane::testing {

class FakeScreenSaver final : public IScreenSaver {
 public:
  explicit FakeScreenSaver(CallLog& log) : log_(log) {}
  void Inhibit() override { log_.Add("Inhibit"); }
  void UnInhibit() override { log_.Add("UnInhibit"); }
  void Wake(QWidget* /*window*/) override { log_.Add("Wake"); }

 private:
  CallLog& log_;
};

}  // namespace brisvane::testing
