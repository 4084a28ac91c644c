/*
 * Wakes the thread that polls a link through a non-blocking eventfd: Wake adds one to its counter
 * and DrainWake reads it back to zero, so three wakes before a drain count as one.
 */
#include "tools/broker/client_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kxbroker {

ClientLink::ClientLink(std::shared_ptr<StreamConnection> connection, const HelloAnswer& answer)
    : connection_(std::move(connection)),
      answer_(answer),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ClientLink::Wake() {
  if (!wake_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void ClientLink::DrainWake() {
  if (!wake_) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

void ClientLink::Close() {
  // The shutdown comes first, so that the woken thread finds the connection already shut down.
  connection_->Shutdown();
  Wake();
}

}  // namespace kxbroker
