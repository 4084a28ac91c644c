#pragma once

// CaptureBackend: the cameras of the machine. Lists them (a driver name each, and whether the
// node can capture at all) and opens one as a CaptureStream. Two kinds exist: V4L2 through
// libv4l2, and the synthetic test camera; SystemCaptureBackend() picks one for the process.
//
// Threads: ListDevices and Open may be called from any thread; each stream then belongs to
// its opener (capture_stream.h).

#include <memory>
#include <string>
#include <vector>

#include "platform/video/capture_stream.h"

namespace kx {

struct CaptureDeviceEntry {
  // What Open takes (a device path for V4L2).
  std::string path;
  // The driver's name for the device (V4L2: the card), read up to its first NUL.
  std::string name;
  // False for nodes that cannot capture video (a UVC camera's metadata node).
  bool can_capture = false;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // The devices in a stable order; -1 when they cannot be listed.
  virtual int ListDevices(std::vector<CaptureDeviceEntry>* out) = 0;
  // Null when the device cannot be opened.
  virtual std::unique_ptr<CaptureStream> Open(const std::string& path) = 0;
};

}  // namespace kx
