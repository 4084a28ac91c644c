/*
 * Keeps the worker's text in a fixed array that SetText pads with NULs, so text() can find the end
 * by searching for the first one.
 */
#include "engine/core/thread/device_worker_thread.h"

#include <algorithm>

namespace morvelta {

std::string_view DeviceWorkerThread::text() const {
  const auto end = std::find(text_.begin(), text_.end(), '\0');
  return std::string_view(text_.data(), static_cast<size_t>(end - text_.begin()));
}

bool DeviceWorkerThread::SetText(std::string_view text) {
  if (text.size() >= kTextBytes || text.find('\0') != std::string_view::npos) return false;
  const auto end = std::copy(text.begin(), text.end(), text_.begin());
  // Without this, the tail of a longer earlier text would show up in text().
  std::fill(end, text_.end(), '\0');
  return true;
}

}  // namespace morvelta
