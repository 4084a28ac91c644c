/*
 * Guards the process-wide settings with three separate mutexes, one each for the track callback,
 * the texts and the echo control, so a slow echo call does not hold up readers of the others.
 */
#include "engine/core/process/process_settings.h"

#include <cstring>

#include "engine/core/util/bounded_text.h"

namespace morvelta {

ProcessSettings& ProcessSettings::Instance() {
  static ProcessSettings settings;
  return settings;
}

TrackSink ProcessSettings::track_sink() const {
  std::lock_guard<std::mutex> lock(track_mutex_);
  return track_;
}

void ProcessSettings::SetTrackSink(KXTrackCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(track_mutex_);
  track_ = TrackSink{callback, user};
}

void ProcessSettings::SetAppName(const char* name) {
  // The cut runs before the lock is taken, so readers wait only for the move of a finished string.
  std::string cut = CutText(name, kMaxAppNameChars);
  std::lock_guard<std::mutex> lock(text_mutex_);
  app_name_ = std::move(cut);
}

void ProcessSettings::SetClientVersion(const char* version) {
  std::string cut = CutText(version, kMaxClientVersionChars);
  std::lock_guard<std::mutex> lock(text_mutex_);
  client_version_ = std::move(cut);
}

void ProcessSettings::InstallEchoControl(std::unique_ptr<EchoControlInterface> control) {
  std::lock_guard<std::mutex> lock(echo_mutex_);
  echo_control_ = std::move(control);
}

std::unique_ptr<EchoControlInterface> ProcessSettings::RemoveEchoControl() {
  std::lock_guard<std::mutex> lock(echo_mutex_);
  // The move leaves the member null, so later SetEchoMode calls answer false; the caller destroys
  // the control outside the lock.
  return std::move(echo_control_);
}

EchoControlInterface* ProcessSettings::echo_control() const {
  std::lock_guard<std::mutex> lock(echo_mutex_);
  return echo_control_.get();
}

bool ProcessSettings::SetEchoMode(uint32_t mode) {
  // Held through SetMode too, so RemoveEchoControl cannot take the control away mid-call. SetMode
  // must not call back into the echo methods here, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(echo_mutex_);
  if (!echo_control_) return false;
  echo_control_->SetMode(mode);
  return true;
}

std::string ProcessSettings::app_name() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return app_name_;
}

std::string ProcessSettings::client_version() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return client_version_;
}

}  // namespace morvelta
