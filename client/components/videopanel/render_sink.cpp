/*
 * Receives pictures from engine threads and holds the latest one for the main thread to paint. The
 * mutex guards the picture, its size and the detached flag, while the client size and the wake
 * flag are atomics. Present stores a picture and posts a wake-up; the main thread then calls
 * TakeWake and WithPicture, in that order, since a picture arriving between a paint and a later
 * TakeWake would post no message.
 */
#include "client/components/videopanel/render_sink.h"

#include <cstring>

namespace brisvane {

RenderSink::RenderSink(uintptr_t id, const KXWindow& wake) : id_(id), wake_(wake) {}

void RenderSink::ClientSize(void* user, int* width, int* height) {
  const auto* sink = static_cast<const RenderSink*>(user);
  if (width != nullptr) *width = sink != nullptr ? sink->client_width_.load() : 0;
  if (height != nullptr) *height = sink != nullptr ? sink->client_height_.load() : 0;
}

int RenderSink::Present(void* user, const uint8_t* pixels, int width, int height, int stride) {
  auto* sink = static_cast<RenderSink*>(user);
  if (sink == nullptr) return 1;
  return sink->Take(pixels, width, height, stride);
}

int RenderSink::Take(const uint8_t* pixels, int width, int height, int stride) {
  // The side limits come before the stride test, so width * 4 is at most 32768 and cannot
  // overflow.
  if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxPresentSide ||
      height > kMaxPresentSide || stride < width * 4) {
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock Detach takes, so no picture is stored once Detach has returned.
    if (detached_) return 1;
    picture_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    CopyFlipped(pixels, width, height, stride, picture_.data());
    width_ = width;
    height_ = height;
  }
  // Runs after the picture is stored and the lock released, so the woken thread finds it. Three
  // presents before a TakeWake post one message: the first exchange returns false, the next two
  // true.
  if (!woken_.exchange(true, std::memory_order_acq_rel) && wake_.post != nullptr) {
    wake_.post(wake_.user, kRenderSinkWakeMessage, id_, 0);
  }
  return 0;
}

// Needs a height of at least 1. With width 3, height 3 and stride 16, rows are read at offsets 32,
// 16 and 0, and 12 bytes of each are written, dropping the 4 of padding.
void RenderSink::CopyFlipped(const uint8_t* pixels, int width, int height, int stride,
                             uint8_t* out) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const uint8_t* row = pixels + static_cast<size_t>(height - 1) * static_cast<size_t>(stride);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out, row, row_bytes);
    out += row_bytes;
    row -= stride;
  }
}

void RenderSink::SetClientSize(int width, int height) {
  client_width_.store(width);
  client_height_.store(height);
}

bool RenderSink::WithPicture(
    const std::function<void(const uint8_t* pixels, int width, int height)>& paint) {
  std::lock_guard lock(mutex_);
  if (picture_.empty()) return false;
  // The lock is held and is not recursive: `paint` must not call back into this sink's locking
  // methods, nor keep the pointer after it returns.
  paint(picture_.data(), width_, height_);
  return true;
}

void RenderSink::ClearPicture() {
  std::lock_guard lock(mutex_);
  picture_ = {};
  width_ = height_ = 0;
}

void RenderSink::Detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  picture_ = {};
  width_ = height_ = 0;
}

bool RenderSink::detached() const {
  std::lock_guard lock(mutex_);
  return detached_;
}

}  // namespace brisvane
