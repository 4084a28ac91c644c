#pragma once

// HostWindow: kxclient's own KXWindow. Every post becomes one JSON line on the output queue.
// A media post's stream name is read and freed here (the program owns it); a proxy question's
// user text is read while the engine still holds its buffers, and the question is remembered
// for proxy-answer.
//
// Threads: Post comes on engine threads and never blocks on the output; AnswerProxy comes from
// the command thread. The remembered question is guarded by a lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "morvelta/morvelta.h"
#include "tools/kxclient/output_queue.h"

namespace kxclient {

class HostWindow {
 public:
  explicit HostWindow(OutputQueue& out);
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  const KXWindow* window() const { return &window_; }

  // Writes the texts given (each within its buffer, cut at a character boundary) into the last
  // proxy question's buffers. False when no question came.
  bool AnswerProxy(const std::optional<std::string>& user,
                   const std::optional<std::string>& password);

 private:
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void OnPost(uint32_t msg, uintptr_t wparam, intptr_t lparam);

  OutputQueue& out_;
  KXWindow window_{};
  std::mutex mutex_;
  KXProxyAuthRequest* last_question_ = nullptr;
};

}  // namespace kxclient
