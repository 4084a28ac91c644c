/*
 * Carries SIGTERM and SIGINT into the Qt event loop through a non-blocking pipe: the handler
 * writes a byte, the notifier wakes on it, and Drain emits one signal for each byte read. The
 * pipe's ends are globals because a signal handler is given no object.
 */
#include "client/app/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace brisvane {
namespace {

// The pipe's ends; -1 while no SignalPipe exists.
int g_read_fd = -1;
int g_write_fd = -1;
struct sigaction g_old_term {};
struct sigaction g_old_int {};

extern "C" void OnStopSignal(int signal_number) {
  // The write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal_number);
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(g_write_fd, &number, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
  // A second instance stays inert: its notifier_ remains null, so its destructor leaves the first
  // one's pipe alone.
  if (g_read_fd >= 0) return;
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_read_fd = fds[0];
  g_write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_old_term);
  ::sigaction(SIGINT, &action, &g_old_int);
  notifier_ = std::make_unique<QSocketNotifier>(g_read_fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::Drain);
}

SignalPipe::~SignalPipe() {
  if (notifier_ == nullptr) return;
  // The notifier has to go before its descriptor is closed, and the old handlers return before the
  // pipe closes, so that no later signal writes to a closed descriptor.
  notifier_.reset();
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::close(g_write_fd);
  ::close(g_read_fd);
  g_read_fd = -1;
  g_write_fd = -1;
}

void SignalPipe::Drain() {
  unsigned char numbers[16];
  const ssize_t n = ::read(g_read_fd, numbers, sizeof numbers);
  for (ssize_t i = 0; i < n; ++i) emit Signalled(numbers[i]);
}

}  // namespace brisvane
