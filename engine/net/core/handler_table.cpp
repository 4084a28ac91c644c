/*
 * Keeps the handshake handlers in a list that is searched in order by exact name. Find returns a
 * copy, so the caller can use the result after it has released the lock that guards the table.
 */
#include "engine/net/core/handler_table.h"

#include "engine/net/handshake/handshake_constants.h"

namespace morvelta {

int HandlerTable::Register(std::string_view name, HandshakeCallback callback, void* user_data) {
  if (callback == nullptr || name.empty() || name.size() > kMaxHandshakeNameChars ||
      name.find('\0') != std::string_view::npos) {
    return -1;
  }
  for (const HandshakeHandler& handler : handlers_) {
    // Registering "A" twice with the same callback and data answers the same count both times;
    // with other data the second call answers -1 and the first entry stays.
    if (handler.name != name) continue;
    const bool same = handler.callback == callback && handler.user_data == user_data;
    return same ? static_cast<int>(handlers_.size()) : -1;
  }
  handlers_.push_back(HandshakeHandler{std::string(name), callback, user_data});
  return static_cast<int>(handlers_.size());
}

std::optional<HandshakeHandler> HandlerTable::Find(std::string_view name) const {
  for (const HandshakeHandler& handler : handlers_) {
    if (handler.name == name) return handler;
  }
  return std::nullopt;
}

}  // namespace morvelta
