#include "client/components/core/host_mailbox.h"

#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/sys/message.h"

namespace brisvane {
namespace {

// A stream's node name is short; the bound only keeps a text without its NUL from running on.
constexpr size_t kMaxStreamNameBytes = 4096;

// The engine's malloc'ed text, freed with the message that carries it.
class MallocText final : public kx::Payload {
 public:
  explicit MallocText(char* text) : text_(text) {}
  ~MallocText() override { std::free(text_); }
  MallocText(const MallocText&) = delete;
  MallocText& operator=(const MallocText&) = delete;
  const char* text() const { return text_; }

 private:
  char* text_;
};

bool CarriesText(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return msg == WM_KX_MEDIA && wparam == KXM_STREAM_ENDED && lparam != 0;
}

}  // namespace

HostMailbox::HostMailbox(Handler handler) : handler_(std::move(handler)) {
  window_.post = &HostMailbox::Post;
  window_.user = reinterpret_cast<void*>(static_cast<uintptr_t>(queue_.id()));
  if (queue_.valid()) {
    notifier_ = std::make_unique<QSocketNotifier>(queue_.fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { TakeOne(); });
  } else {
    qWarning("HostMailbox: no queue, the engine's messages are lost");
  }
}

HostMailbox::~HostMailbox() = default;

void HostMailbox::Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Runs on engine threads: nothing may escape into the engine.
  kx::Message message;
  message.msg = msg;
  message.wparam = wparam;
  message.lparam = lparam;
  try {
    if (CarriesText(msg, wparam, lparam)) {
      // Owned from here on: freed below when the post fails, else with the message.
      char* text = reinterpret_cast<char*>(lparam);
      try {
        message.payload = std::make_unique<MallocText>(text);
      } catch (...) {
        std::free(text);
        throw;
      }
    }
    const auto id = static_cast<kx::ThreadId>(reinterpret_cast<uintptr_t>(user));
    kx::PostThreadMessage(id, message);
  } catch (...) {
  }
}

void HostMailbox::TakeOne() {
  kx::Message message;
  // A post wakes the notifier after it let go of the queue, so a wake-up may come for a
  // message already taken: CheckWake clears it, or the notifier would fire again at once.
  if (!queue_.Peek(&message, /*remove=*/true)) {
    queue_.CheckWake();
    return;
  }
  HostMessage host;
  host.msg = message.msg;
  host.wparam = message.wparam;
  host.lparam = message.lparam;
  if (const auto* text = dynamic_cast<const MallocText*>(message.payload.get())) {
    host.text.assign(text->text(), strnlen(text->text(), kMaxStreamNameBytes));
  }
  // Nothing may cross the Qt event loop.
  try {
    handler_(host);
  } catch (const std::exception& e) {
    qWarning("HostMailbox: message 0x%x failed: %s", host.msg, e.what());
  } catch (...) {
    qWarning("HostMailbox: message 0x%x failed", host.msg);
  }
}

}  // namespace brisvane
