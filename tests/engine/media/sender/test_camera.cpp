/*
 * Wraps a newly made synthetic camera in the abstract capture type, one per call.
 */
#include "platform/video/synthetic_camera_backend.h"
#include "tests/engine/media/sender/test_backends.h"

namespace morvelta::testing {

std::shared_ptr<kx::CaptureBackend> MakeTestCamera() {
  return std::make_shared<kx::SyntheticCameraBackend>();
}

}  // namespace morvelta::testing
