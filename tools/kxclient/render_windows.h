#pragma once

// RenderWindows: kxclient's video panels, one per name given as "@render:<name>" (client size
// 320x240) or "@render:<name>:<width>x<height>" in a KXProcess value. Each is a
// KXRenderWindow whose every presented picture becomes one JSON line: the window's name, the
// picture's size, the synthetic camera's block code read back from it (frame counter and the
// low 16 bits of the capture time in ms), the time it was presented on the same monotonic
// clock, so that a test can follow frames from one process's camera to another process's
// panel, and the CPU time the reading cost the presenting thread ("read_cpu_us"), which a
// measurement of the engine leaves out. The code is read at the presented size: give the window the
// size of the pictures it shows (a renderer scales them to the client size, and a scaled code does
// not read).
//
// Threads: Find from the command thread; the windows' callbacks on engine threads (they
// never block beyond the output queue's lock). Windows live as long as this object, which
// outlives the engine.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "morvelta/morvelta.h"
#include "tools/kxclient/output_queue.h"

namespace kxclient {

class RenderWindows {
 public:
  static constexpr std::size_t kMaxWindows = 64;
  static constexpr std::size_t kMaxNameBytes = 64;
  static constexpr int kDefaultWidth = 320;
  static constexpr int kDefaultHeight = 240;

  explicit RenderWindows(OutputQueue& out) : out_(out) {}
  RenderWindows(const RenderWindows&) = delete;
  RenderWindows& operator=(const RenderWindows&) = delete;

  // The window `token` names ("<name>" or "<name>:<width>x<height>"), made at its first use;
  // throws CommandError for an empty or too long name, a bad size or another size than the
  // window was made with, or past kMaxWindows.
  const KXRenderWindow* Find(std::string_view token);

 private:
  struct Panel {
    RenderWindows* owner = nullptr;
    std::string name;
    int width = 0;
    int height = 0;
    KXRenderWindow window{};
    std::mutex mutex;  // one present at a time per panel: the luma buffers
    std::vector<uint8_t> luma;
  };

  static void ClientSize(void* user, int* width, int* height);
  static int Present(void* user, const uint8_t* pixels, int width, int height, int stride);

  OutputQueue& out_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Panel>, std::less<>> panels_;
};

}  // namespace kxclient
