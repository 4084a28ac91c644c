/*
 * Stands in for a real window by handing the renderer C-style callbacks whose user pointer leads
 * back to this object. Each present is copied into a tightly packed picture, shown to the observer
 * and kept as the last one. ReadPresentedCode turns such a picture into luma and reads its block
 * code.
 */
#include "tests/engine/media/video/render/recording_window.h"

#include <cstring>

namespace morvelta::testing {

bool ReadPresentedCode(const PresentedPicture& picture, kx::BlockCode* code) {
  const int w = picture.width, h = picture.height;
  std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
  for (int line = 0; line < h; ++line) {
    // Walks the rows from the end, since the picture is stored bottom row first and the luma is
    // built top line first.
    const uint8_t* row = picture.pixels.data() + static_cast<size_t>(h - 1 - line) * w * 4;
    for (int x = 0; x < w; ++x) {
      const int b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
      luma[static_cast<size_t>(line) * w + x] =
          static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
  }
  return kx::ReadBlockCode(luma.data(), w, h, w, code);
}

RecordingWindow::RecordingWindow(int width, int height) : width_(width), height_(height) {
  window_.client_size = &RecordingWindow::ClientSize;
  window_.present = &RecordingWindow::Present;
  // The callbacks reach this object through its address, so it must outlive any use of window().
  window_.user = this;
}

void RecordingWindow::SetClientSize(int width, int height) {
  width_.store(width);
  height_.store(height);
}

void RecordingWindow::OnPresent(std::function<void(const PresentedPicture&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

PresentedPicture RecordingWindow::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void RecordingWindow::ClientSize(void* user, int* width, int* height) {
  auto* self = static_cast<RecordingWindow*>(user);
  *width = self->width_.load();
  *height = self->height_.load();
}

int RecordingWindow::Present(void* user, const uint8_t* pixels, int width, int height, int stride) {
  auto* self = static_cast<RecordingWindow*>(user);
  PresentedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.stride = stride;
  picture.pixels.resize(static_cast<size_t>(width) * height * 4);
  // Copies line by line to drop the padding when stride exceeds width * 4.
  for (int line = 0; line < height; ++line) {
    std::memcpy(picture.pixels.data() + static_cast<size_t>(line) * width * 4,
                pixels + static_cast<size_t>(line) * stride, static_cast<size_t>(width) * 4);
  }
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Runs with mutex_ held, so an observer that calls last() or OnPresent() would deadlock. It also
  // runs before last_ and the count change.
  if (self->observer_) self->observer_(picture);
  self->last_ = std::move(picture);
  self->presents_.fetch_add(1);
  return self->present_answer_.load();
}

}  // namespace morvelta::testing
