#pragma once

// The engine handle is the root node itself; and no export lets an exception out.

#include "engine/root/client_node.h"
#include "morvelta/morvelta.h"

namespace morvelta {

inline KXHandle ToHandle(ClientNode* root) { return reinterpret_cast<KXHandle>(root); }
inline ClientNode* FromHandle(KXHandle h) { return reinterpret_cast<ClientNode*>(h); }

// `body()`, or `failure` when it throws (no memory, in practice).
template <class Result, class Body>
Result NoThrow(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace morvelta
