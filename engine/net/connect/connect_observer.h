#pragma once

// ConnectObserver: told about each connect entry before NetConnect tries it, so that a caller
// can count attempts or stop the search (a bandwidth test, a stopping transport).
//
// Threads: called on the thread running NetConnect.

#include "engine/core/endpoint/endpoint.h"

namespace morvelta {

class ConnectObserver {
 public:
  virtual ~ConnectObserver() = default;
  // `index`: the entry's number (from 1). False: the entry is not tried and the search ends.
  virtual bool OnAttempt(int index, const Endpoint& endpoint) = 0;
};

}  // namespace morvelta
