#pragma once

// A KXRenderWindow for tests: a client size the test sets, and every presented picture kept
// (copied, as the program's panel copies it). Thread-safe: pictures come from engine threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "morvelta/morvelta.h"
#include "platform/video/block_code.h"

namespace morvelta::testing {

struct PresentedPicture {
  std::vector<uint8_t> pixels;  // width x height x 4, bottom row first
  int width = 0;
  int height = 0;
  int stride = 0;
};

// The block code of a presented picture (its luma, read top line first).
bool ReadPresentedCode(const PresentedPicture& picture, kx::BlockCode* code);

class RecordingWindow {
 public:
  RecordingWindow(int width, int height);

  const KXRenderWindow* window() const { return &window_; }
  void SetClientSize(int width, int height);
  // What `present` answers (0 shown).
  void SetPresentAnswer(int answer) { present_answer_.store(answer); }
  // Called on every present with the picture, on the presenting thread.
  void OnPresent(std::function<void(const PresentedPicture&)> observer);

  int presents() const { return presents_.load(); }
  PresentedPicture last() const;

 private:
  static void ClientSize(void* user, int* width, int* height);
  static int Present(void* user, const uint8_t* pixels, int width, int height, int stride);

  KXRenderWindow window_;
  std::atomic<int> width_;
  std::atomic<int> height_;
  std::atomic<int> present_answer_{0};
  std::atomic<int> presents_{0};
  mutable std::mutex mutex_;
  PresentedPicture last_;
  std::function<void(const PresentedPicture&)> observer_;
};

}  // namespace morvelta::testing
