#include "tools/kxclient/host_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/kxclient/host_message_json.h"

namespace kxclient {
namespace {

// A stream name longer than this is not one; the rest is not read.
constexpr std::size_t kMaxStreamNameBytes = 4096;

// `text` into a buffer of `size` bytes with its NUL, never splitting a UTF-8 sequence.
void CopyBounded(const std::string& text, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::size_t length = std::min(text.size(), size - 1);
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

HostWindow::HostWindow(OutputQueue& out) : out_(out) {
  window_.post = &HostWindow::Post;
  window_.user = this;
}

void HostWindow::Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  static_cast<HostWindow*>(user)->OnPost(msg, wparam, lparam);
}

void HostWindow::OnPost(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  Json line = DescribeHostMessage(msg, wparam, lparam);
  if (msg == WM_KX_MEDIA && wparam == KXM_STREAM_ENDED && lparam != 0) {
    char* name = reinterpret_cast<char*>(lparam);
    line["stream"] = std::string(name, strnlen(name, kMaxStreamNameBytes));
    std::free(name);
  } else if (msg == WM_KX_PROXYAUTH && lparam != 0) {
    auto* question = reinterpret_cast<KXProxyAuthRequest*>(lparam);
    // The password buffer is never read: it is not kxclient's to print.
    line["user"] = question->user != nullptr
                       ? std::string(question->user, strnlen(question->user, question->user_size))
                       : std::string();
    std::lock_guard lock(mutex_);
    last_question_ = question;
  }
  out_.Push(ToLine(line));
}

bool HostWindow::AnswerProxy(const std::optional<std::string>& user,
                             const std::optional<std::string>& password) {
  std::lock_guard lock(mutex_);
  if (last_question_ == nullptr) return false;
  if (user) CopyBounded(*user, last_question_->user, last_question_->user_size);
  if (password) CopyBounded(*password, last_question_->password, last_question_->password_size);
  return true;
}

}  // namespace kxclient
