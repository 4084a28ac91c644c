/*
 * Holds at most one screen saver inhibit at a time, keeping its cookie until the release or
 * destruction.
 */
#include "client/components/ui/desktop_screen_saver.h"

#include "client/components/common/screen_saver.h"

namespace brisvane {

DesktopScreenSaver::~DesktopScreenSaver() { UnInhibit(); }

void DesktopScreenSaver::Inhibit() {
  if (inhibited_) return;
  inhibited_ = true;
  cookie_ = InhibitScreenSaver(application_, QStringLiteral("A call is in progress"));
}

void DesktopScreenSaver::UnInhibit() {
  // The flag, not the cookie's value, tells whether an inhibit is held, so repeated calls and the
  // destructor release it once.
  if (!inhibited_) return;
  inhibited_ = false;
  UnInhibitScreenSaver(cookie_);
  cookie_ = 0;
}

void DesktopScreenSaver::Wake(QWidget* window) { WakeFromScreenSaver(window); }

}  // namespace brisvane
