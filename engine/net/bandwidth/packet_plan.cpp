#include "engine/net/bandwidth/packet_plan.h"

#include <sys/resource.h>
#include <unistd.h>

namespace morvelta {

void RaisePacketThreadPriority() {
  // On Linux the nice value is per thread when addressed by the thread id.
  const id_t thread = static_cast<id_t>(::gettid());
  const int current = ::getpriority(PRIO_PROCESS, thread);
  (void)::setpriority(PRIO_PROCESS, thread, current - 1);
}

}  // namespace morvelta
