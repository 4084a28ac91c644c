/*
 * Picks the process's one capture backend: a function-local static runs the choice in the first
 * call, with concurrent first callers waiting for it, and later calls return the same object
 * without reading the environment again.
 */
#include "platform/video/system_capture_backend.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/video/synthetic_camera_backend.h"
#include "platform/video/v4l2_backend.h"
#include "platform/video/v4l2_calls.h"

namespace kx {

CaptureBackend& SystemCaptureBackend() {
  static const std::unique_ptr<CaptureBackend> backend = []() -> std::unique_ptr<CaptureBackend> {
    const char* choice = std::getenv(kCameraVariable);
    if (choice != nullptr && std::strcmp(choice, kSyntheticCamera) == 0) {
      return std::make_unique<SyntheticCameraBackend>();
    }
    return std::make_unique<V4l2Backend>(LibV4l2Calls::Get());
  }();
  return *backend;
}

}  // namespace kx
