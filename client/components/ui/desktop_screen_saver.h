#pragma once

// DesktopScreenSaver: IScreenSaver over the desktop's org.freedesktop.ScreenSaver service
// (common's InhibitScreenSaver, UnInhibitScreenSaver and WakeFromScreenSaver; each waits at
// most 500 ms). Without a bus or a service nothing happens.
//
// Threads: the main thread.

#include <QString>
#include <cstdint>

#include "client/components/ui/iscreen_saver.h"

namespace brisvane {

class DesktopScreenSaver : public IScreenSaver {
 public:
  // `application` names the program to the desktop.
  explicit DesktopScreenSaver(QString application) : application_(std::move(application)) {}
  // Gives back an inhibit still held.
  ~DesktopScreenSaver() override;
  DesktopScreenSaver(const DesktopScreenSaver&) = delete;
  DesktopScreenSaver& operator=(const DesktopScreenSaver&) = delete;

  void Inhibit() override;
  void UnInhibit() override;
  void Wake(QWidget* window) override;
  bool Inhibited() const { return inhibited_; }

 private:
  QString application_;
  bool inhibited_ = false;
  uint32_t cookie_ = 0;
};

}  // namespace brisvane
