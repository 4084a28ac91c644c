#pragma once

// ServiceTable: the local services by name (1 .. 255 characters, matched exactly and
// case-sensitively), each bound to a thread or to a window sink together with the message id
// its envelopes are delivered under. At most kMaxServices.
//
// Threads: the transport thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvelta/morvelta.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

struct ServiceBinding {
  std::string name;
  kx::ThreadId thread = 0;  // 0: a window binding
  KXWindow window{};
  uint32_t message_id = 0;
};

class ServiceTable {
 public:
  // False for an empty or too long name, a binding to neither a thread nor a window, a full
  // table or a name bound already.
  bool Bind(ServiceBinding binding);
  // Null when the name is not bound.
  const ServiceBinding* Find(std::string_view name) const;
  bool Unbind(std::string_view name);
  void Clear() { bindings_.clear(); }
  size_t size() const { return bindings_.size(); }

 private:
  std::vector<ServiceBinding> bindings_;
};

}  // namespace morvelta
