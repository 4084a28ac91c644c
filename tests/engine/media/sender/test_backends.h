#pragma once

// The synthetic camera and the virtual audio backend for the sender's tests. Made in
// translation units of their own: the two backends' headers cannot meet in one.

#include <memory>

#include "platform/sys/clock.h"
#include "platform/sys/random.h"

namespace kx {
class AudioBackend;
class CaptureBackend;
class ManualClock;
}  // namespace kx

namespace morvelta::testing {

std::shared_ptr<kx::CaptureBackend> MakeTestCamera();
std::shared_ptr<kx::AudioBackend> MakeTestAudio(kx::ManualClock& clock, kx::Random& random);

}  // namespace morvelta::testing
