#pragma once

// PcmFormat: the 16-bit PCM side of a codec object, as the capture source or player opens it.
// A plain value; any thread.

#include <cstdint>

namespace morvelta {

struct PcmFormat {
  uint16_t channels = 1;
  uint32_t rate_hz = 8000;
};

}  // namespace morvelta
