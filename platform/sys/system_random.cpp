/*
 * Hands out kernel random bytes in two ways: Next() cuts four at a time from a buffer under the
 * mutex, while Fill() writes straight into the caller's span without buffer or lock.
 */
#include "platform/sys/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace kx {
namespace {

void KernelBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // A call may return fewer bytes than asked for, so the loop resumes at done.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == out.size()) return;
  // Only a kernel without getrandom gets here.
  std::random_device device;
  for (; done < out.size(); ++done) out[done] = static_cast<uint8_t>(device());
}

}  // namespace

SystemRandom& SystemRandom::Get() {
  static SystemRandom random;
  return random;
}

uint32_t SystemRandom::Next() {
  std::lock_guard lock(mutex_);
  // used_ starts at the buffer's size, so the first call refills; one refill serves 256 / 4 = 64
  // numbers.
  if (used_ + sizeof(uint32_t) > buffer_.size()) {
    KernelBytes(buffer_);
    used_ = 0;
  }
  uint32_t r;
  std::memcpy(&r, buffer_.data() + used_, sizeof(r));
  // Handed-out bytes are not kept around.
  std::memset(buffer_.data() + used_, 0, sizeof(r));
  used_ += sizeof(r);
  return r;
}

void SystemRandom::Fill(std::span<uint8_t> out) { KernelBytes(out); }

}  // namespace kx
