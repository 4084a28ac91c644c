#pragma once

// A worker that drives a device (the video capture device). Its text field holds the
// device's name; BuildGraph connects the named device and starts the worker that reads it.
//
// Threads: as WorkerThread. The text and BuildGraph belong to the owner's thread.

#include <array>
#include <string_view>

#include "engine/core/thread/worker_thread.h"

namespace morvelta {

class DeviceWorkerThread : public WorkerThread {
 public:
  // Room for 259 bytes and the terminating NUL.
  static constexpr size_t kTextBytes = 260;

  std::string_view text() const;
  // False, leaving the text as it was, when `text` does not fit with its terminator or
  // holds a NUL.
  bool SetText(std::string_view text);

  // Connects the device of that name and starts reading it: 0 when it runs, else the
  // device's failure code.
  virtual int BuildGraph(std::string_view device_name) = 0;

 protected:
  DeviceWorkerThread() = default;

 private:
  std::array<char, kTextBytes> text_{};
};

}  // namespace morvelta
