#include "tools/kxclient/render_windows.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/sys/system_clock.h"
#include "platform/video/block_code.h"
#include "tools/kxclient/command_error.h"
#include "tools/kxclient/host_message_json.h"

namespace kxclient {
namespace {

// Pictures larger than this are not read (no renderer draws them; a broken one is not
// trusted with an allocation).
constexpr int kMaxPictureSide = 4096;
constexpr int kMinPictureSide = 16;
constexpr uint32_t kCaptureTimeModulo = 1u << 16;
// The code is written into the luma plane only, over colour bars; turned into RGB (and
// saturated) by the renderer, a block over a strong colour comes back clipped, so that the
// luma of the RGB pixel moves towards the middle: down to about 169 for a bright block and up
// to about 80 for a dark one, right at the lines the code's reader draws (170 and 80). The
// middle stays where it was, so the luma is stretched twofold around it: the two sides land
// well clear of the lines again, and a grey without a code stays in between.
uint8_t CodeLevel(int b, int g, int r) {
  constexpr int kMiddle = 125;
  const int luma = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  return static_cast<uint8_t>(std::clamp(2 * luma - kMiddle, 0, 255));
}

// This thread's CPU time so far, in microseconds.
int64_t ThreadCpuMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

bool ParseSize(std::string_view text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const auto number = [](std::string_view digits, int* out) {
    if (digits.empty() || digits.size() > 4) return false;
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < kMinPictureSide || value > kMaxPictureSide) return false;
    *out = value;
    return true;
  };
  return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

}  // namespace

const KXRenderWindow* RenderWindows::Find(std::string_view token) {
  // "<name>" or "<name>:<width>x<height>".
  std::string_view name = token;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  if (const std::size_t colon = token.find(':'); colon != std::string_view::npos) {
    name = token.substr(0, colon);
    if (!ParseSize(token.substr(colon + 1), &width, &height)) {
      throw CommandError("a render window's size is <width>x<height>, each 16..4096");
    }
  }
  if (name.empty() || name.size() > kMaxNameBytes) {
    throw CommandError("a render window's name is 1..64 bytes");
  }
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(name); it != panels_.end()) {
    if (it->second->width != width || it->second->height != height) {
      throw CommandError("render window " + std::string(name) + " has another size");
    }
    return &it->second->window;
  }
  if (panels_.size() >= kMaxWindows) throw CommandError("too many render windows");
  auto panel = std::make_unique<Panel>();
  panel->owner = this;
  panel->name = std::string(name);
  panel->width = width;
  panel->height = height;
  panel->window.client_size = &RenderWindows::ClientSize;
  panel->window.present = &RenderWindows::Present;
  panel->window.user = panel.get();
  const KXRenderWindow* window = &panel->window;
  panels_.emplace(panel->name, std::move(panel));
  return window;
}

void RenderWindows::ClientSize(void* user, int* width, int* height) {
  const auto* panel = static_cast<const Panel*>(user);
  if (width != nullptr) *width = panel->width;
  if (height != nullptr) *height = panel->height;
}

int RenderWindows::Present(void* user, const uint8_t* pixels, int width, int height, int stride) {
  const uint32_t now_ms = kx::SystemClock::Get().NowMs();
  const int64_t cpu_start_us = ThreadCpuMicros();
  auto* panel = static_cast<Panel*>(user);
  Json line;
  line["render"] = panel->name;
  line["width"] = width;
  line["height"] = height;
  line["present_ms"] = now_ms;
  kx::BlockCode code;
  bool read = false;
  if (pixels != nullptr && width >= kx::kBlockCodeWidth && height >= kx::kBlockCodeHeight &&
      width <= kMaxPictureSide && height <= kMaxPictureSide && stride >= width * 4) {
    std::lock_guard lock(panel->mutex);
    // Only the code's place is turned into brightness: the reader looks nowhere else. It is
    // centred, in a top-down picture; the bitmap has its bottom line first.
    panel->luma.resize(static_cast<std::size_t>(kx::kBlockCodeWidth) * kx::kBlockCodeHeight);
    const int left = (width - kx::kBlockCodeWidth) / 2;
    const int top = (height - kx::kBlockCodeHeight) / 2;
    for (int y = 0; y < kx::kBlockCodeHeight; ++y) {
      const uint8_t* row =
          pixels + static_cast<std::size_t>(height - 1 - (top + y)) * stride + 4 * left;
      uint8_t* out = panel->luma.data() + static_cast<std::size_t>(y) * kx::kBlockCodeWidth;
      for (int x = 0; x < kx::kBlockCodeWidth; ++x) {
        out[x] = CodeLevel(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
      }
    }
    read = kx::ReadBlockCode(panel->luma.data(), kx::kBlockCodeWidth, kx::kBlockCodeHeight,
                             kx::kBlockCodeWidth, &code);
  }
  // A black or white picture reads as a code of all zeros or all ones: no code.
  if (read && code.counter == code.time_ms && (code.counter == 0 || code.counter == 0xFFFF)) {
    read = false;
  }
  line["code"] = read;
  if (read) {
    line["counter"] = code.counter;
    line["capture_ms"] = code.time_ms;
    // Capture to present on the shared clock, from the low 16 bits the code carries.
    line["latency_ms"] = (now_ms - code.time_ms) % kCaptureTimeModulo;
  }
  // What reading the picture and making its line cost this thread: measurement, not the
  // engine's work.
  line["read_cpu_us"] = ThreadCpuMicros() - cpu_start_us;
  panel->owner->out_.Push(ToLine(line));
  return 0;
}

}  // namespace kxclient
