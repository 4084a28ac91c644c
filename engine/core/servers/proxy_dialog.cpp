#include "engine/core/servers/proxy_dialog.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "platform/registry/protected_text.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// `text` (a caller's buffer of `size` bytes, NUL or not) into `out`, cut to fit.
void CopyBounded(const char* text, size_t size, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  const size_t n = text == nullptr ? 0 : ::strnlen(text, std::min(size, out_size - 1));
  if (n != 0) ::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

ProxyDialog& ProxyDialog::Instance() {
  static ProxyDialog dialog;
  return dialog;
}

ProxyDialog::ProxyDialog()
    : answer_event_(kx::Event::Mode::kAutoReset, false),
      cancel_event_(kx::Event::Mode::kAutoReset, false) {
  request_.user = user_.data();
  request_.user_size = user_.size();
  request_.password = password_.data();
  request_.password_size = password_.size();
}

void ProxyDialog::SetWindow(const KXWindow* window) {
  bool cleared = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window != nullptr && window->post != nullptr) {
      window_ = *window;
    } else {
      window_ = KXWindow{};
      cleared = true;
    }
  }
  if (cleared) CancelPending();
}

bool ProxyDialog::has_window() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_.post != nullptr;
}

void ProxyDialog::End(int answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }
  answer_event_.Set();
}

void ProxyDialog::CancelPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  if (pending_) cancel_event_.Set();
}

uint64_t ProxyDialog::cancel_generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool ProxyDialog::BeginQuestion(uint64_t generation, KXWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) return false;
  *window = window_;
  answer_ = kAnswerCancel;
  // An answer or a cancel meant for an earlier question must not end this one.
  answer_event_.Reset();
  cancel_event_.Reset();
  pending_ = true;
  return true;
}

void ProxyDialog::WipeBuffers() {
  kx::SecureZero(password_.data(), password_.size());
  kx::SecureZero(user_.data(), user_.size());
}

int ProxyDialog::Ask(uint64_t generation, char* user, size_t user_size, char* password,
                     size_t password_size) {
  std::lock_guard<std::mutex> question(ask_mutex_);
  KXWindow window{};
  if (!BeginQuestion(generation, &window)) return kAnswerCancel;

  if (window.post == nullptr) {
    // Nobody to ask: go on with what the caller has, a little later. The connect code's
    // budget bounds how often this repeats.
    const bool cancelled = cancel_event_.Wait(kNoWindowDelayMs);
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    return cancelled ? kAnswerCancel : kAnswerUse;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    CopyBounded(user, user_size, user_.data(), user_.size());
    CopyBounded(password, password_size, password_.data(), password_.size());
  }
  window.post(window.user, WM_KX_PROXYAUTH, 0, reinterpret_cast<intptr_t>(&request_));

  std::array<kx::Event*, 2> events = {&answer_event_, &cancel_event_};
  const int woken = kx::WaitAny(events, kx::kInfinite);

  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = false;
  int answer = kAnswerCancel;
  if (woken == 0) {
    answer = answer_;
    // The program wrote at most size - 1 characters; a missing NUL is not trusted.
    user_.back() = '\0';
    password_.back() = '\0';
    CopyBounded(user_.data(), user_.size(), user, user_size);
    CopyBounded(password_.data(), password_.size(), password, password_size);
  }
  WipeBuffers();
  return answer;
}

}  // namespace morvelta
