#pragma once

// V4l2Backend: the cameras as V4L2 nodes ("video<n>" in the device folder, in numeric order),
// reached only through the five-call seam. Each node is opened once to be listed: its card
// name and whether its own capabilities include video capture.
//
// Threads: any; the seam and the folder are only read.

#include <memory>
#include <string>
#include <vector>

#include "platform/video/capture_backend.h"
#include "platform/video/v4l2_calls.h"

namespace kx {

class V4l2Backend final : public CaptureBackend {
 public:
  // `folder` is where the nodes live (/dev); tests give another.
  explicit V4l2Backend(V4l2Calls& calls, std::string folder = "/dev");

  int ListDevices(std::vector<CaptureDeviceEntry>* out) override;
  std::unique_ptr<CaptureStream> Open(const std::string& path) override;

 private:
  V4l2Calls& calls_;
  std::string folder_;
};

}  // namespace kx
