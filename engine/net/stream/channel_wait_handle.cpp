#include "engine/net/stream/channel_wait_handle.h"

#include <sys/epoll.h>

namespace morvelta {

ChannelWaitHandle::ChannelWaitHandle() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool ChannelWaitHandle::Watch(int fd) {
  if (!epoll_) return false;
  if (watched_ >= 0) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watched_, nullptr);
    watched_ = -1;
  }
  if (fd < 0) return true;
  epoll_event event{};
  // Level-triggered: a frame left unread keeps the handle readable. A closed or failed
  // connection reports EPOLLHUP / EPOLLERR, which also make the descriptor readable.
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watched_ = fd;
  return true;
}

}  // namespace morvelta
