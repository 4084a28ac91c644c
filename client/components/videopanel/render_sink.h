#pragma once

// RenderSink: where the engine presents the pictures of one video panel. The panel's
// KXRenderWindow record points its `user` here; the engine keeps copies of the record, so a
// sink outlives its panel: a destroyed panel detaches it, after which every present answers 1
// (not shown) and the picture is gone, and the sink itself is freed once no engine object can
// present into it any more (RenderSinkPool).
//
// Present copies a bottom-up B,G,R,X picture into the sink's own buffer the right way up (the
// one flip at this boundary; its bytes are QImage::Format_RGB32's), then wakes the panel's
// main thread with at most one message per sink until the panel takes the picture: a post of
// kRenderSinkWakeMessage with the sink's id, never a pointer, to the window it was given.
//
// Threads: ClientSize and Present on any thread, never blocking for long (one copy under the
// sink's lock). The rest on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "morvelta/morvelta.h"

namespace brisvane {

// The wake-up's message number; its wParam is the sink's id.
inline constexpr uint32_t kRenderSinkWakeMessage = 0x8001;
// The renderer's own bound on a picture's sides.
inline constexpr int kMaxPresentSide = 8192;

class RenderSink {
 public:
  // `wake` (copied) is where the wake-ups go.
  RenderSink(uintptr_t id, const KXWindow& wake);
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  uintptr_t id() const { return id_; }

  // KXRenderWindow's callbacks; `user` is a RenderSink.
  static void ClientSize(void* user, int* width, int* height);
  static int Present(void* user, const uint8_t* pixels, int width, int height, int stride);

  // The panel's client area in device pixels, as the engine should fill it.
  void SetClientSize(int width, int height);

  // The main thread took the wake-up: the next present wakes it again.
  void TakeWake() { woken_.store(false, std::memory_order_release); }
  // Calls `paint` with the last picture (top row first, width x 4 bytes a row) under the
  // sink's lock; false (nothing called) when there is none.
  bool WithPicture(const std::function<void(const uint8_t* pixels, int width, int height)>& paint);
  // Forgets the picture (a panel whose video stopped).
  void ClearPicture();

  // From now on present answers 1; the picture's memory is freed.
  void Detach();
  bool detached() const;

  // The copy at the heart of Present: `height` rows of width x 4 bytes, read from the bottom
  // row of `pixels` upwards, written top-down into `out`.
  static void CopyFlipped(const uint8_t* pixels, int width, int height, int stride, uint8_t* out);

 private:
  int Take(const uint8_t* pixels, int width, int height, int stride);

  const uintptr_t id_;
  const KXWindow wake_;
  std::atomic<int> client_width_{0};
  std::atomic<int> client_height_{0};
  std::atomic<bool> woken_{false};

  mutable std::mutex mutex_;
  std::vector<uint8_t> picture_;
  int width_ = 0;
  int height_ = 0;
  bool detached_ = false;
};

}  // namespace brisvane
