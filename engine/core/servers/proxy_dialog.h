#pragma once

// ProxyDialog: the program's proxy window (KXSetProxyDialog) with the one answer event
// and answer word of the credential questions (KXProxyDialogEnd). Process-wide: the
// program sets the window once, and questions from any session go to it.
//
// A question posts WM_KX_PROXYAUTH with lParam pointing at a KXProxyAuthRequest over
// buffers this object owns, so a late write by the program after a cancelled question
// never lands in a connect thread's freed stack. The wait ends on the answer or on a
// cancel (KXRelease, a session stop, clearing the window), which answers 0, so a question
// never holds up shutdown.
//
// Threads: Ask runs on network threads, one question at a time (later ones wait for the
// first); SetWindow, End and CancelPending come from the program's main thread or a
// stopping session. The answer word and the buffers are handed over under the lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "morvelta/morvelta.h"
#include "platform/sys/event.h"

namespace morvelta {

class ProxyDialog {
 public:
  static constexpr uint32_t kNoWindowDelayMs = 500;
  static constexpr int kAnswerCancel = 0;
  static constexpr int kAnswerUse = 2;

  static ProxyDialog& Instance();

  ProxyDialog();
  ProxyDialog(const ProxyDialog&) = delete;
  ProxyDialog& operator=(const ProxyDialog&) = delete;

  // Copies the window; null (or one without a post function) forgets it and cancels a
  // question waiting for it.
  void SetWindow(const KXWindow* window);
  bool has_window() const;

  // Stores the answer and wakes the question.
  void End(int answer);

  // Releases the question waiting now (and any waiting for its turn) with answer 0.
  void CancelPending();
  // Changes with every CancelPending: a question asked with an older value answers 0.
  uint64_t cancel_generation() const;

  // With a window: shows it the buffers (at most size - 1 characters each), waits for the
  // answer or a cancel, and on an answer copies the edited texts back, NUL-terminated.
  // The answer, or 0 when cancelled (buffers untouched). Without a window: answers 2
  // after kNoWindowDelayMs with the buffers untouched (0 when cancelled meanwhile).
  // `generation`: cancel_generation() read before the caller decided to ask.
  int Ask(uint64_t generation, char* user, size_t user_size, char* password, size_t password_size);

 private:
  static constexpr size_t kTextBytes = KX_PROXY_TEXT_BYTES;

  // Sets up the question under the lock; false when it is cancelled already.
  bool BeginQuestion(uint64_t generation, KXWindow* window);
  void WipeBuffers();

  // Held for a whole question: one at a time.
  std::mutex ask_mutex_;

  mutable std::mutex mutex_;
  KXWindow window_{};
  int answer_ = kAnswerCancel;
  uint64_t generation_ = 0;
  bool pending_ = false;
  kx::Event answer_event_;
  kx::Event cancel_event_;

  std::array<char, kTextBytes> user_{};
  std::array<char, kTextBytes> password_{};
  KXProxyAuthRequest request_{};
};

}  // namespace morvelta
