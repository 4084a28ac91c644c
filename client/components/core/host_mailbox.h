#pragma once

// HostMailbox: the window the engine posts to (the hidden window of TKXCore, and each form's
// own for the network test and the proxy question). The engine gets a KXWindow whose `post`
// queues the message in a kx::ThreadQueue held here, from any thread, never blocking and in
// order; a QSocketNotifier on the queue's fd takes one message per activation on the main
// thread and hands it to the handler.
//
// A socket notifier rather than posted Qt events: under the glib event dispatcher, events
// posted before a nested loop starts (a modal dialog) wait until it returns, while a socket
// notifier keeps firing inside it, and a dialog must keep seeing the engine's news.
//
// The KXWindow carries only the queue's id, never a pointer to this object: a post after the
// mailbox is gone finds no queue and is dropped, as is one the full queue (kx::
// kMaxQueuedMessages) refuses. The stream-ended text the engine allocates with malloc is
// owned by the message from the moment it is posted and freed wherever the message ends.
//
// Threads: made, used and destroyed on the main thread (a QCoreApplication must exist);
// window()->post from any thread.

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "morvelta/morvelta.h"
#include "platform/sys/thread_queue.h"

namespace brisvane {

// One message the engine posted.
struct HostMessage {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  // As posted; for WM_KX_MEDIA KXM_STREAM_ENDED it tells only whether a text came (non-zero),
  // the text itself being in `text`.
  intptr_t lparam = 0;
  std::string text;
};

class HostMailbox {
 public:
  using Handler = std::function<void(const HostMessage&)>;

  explicit HostMailbox(Handler handler);
  ~HostMailbox();
  HostMailbox(const HostMailbox&) = delete;
  HostMailbox& operator=(const HostMailbox&) = delete;

  // What the engine is given; valid as long as this object (the engine copies it).
  const KXWindow* window() const { return &window_; }
  // Messages waiting.
  size_t pending() const { return queue_.size(); }
  // The descriptor the notifier watches (readable while messages wait).
  int descriptor() const { return queue_.fd(); }

 private:
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void TakeOne();

  Handler handler_;
  kx::ThreadQueue queue_;
  KXWindow window_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace brisvane
