#pragma once

// How the broker answers one "_KX_TRANSPORT_" hello: the result byte, the reply header's version
// (which fixes the client's view of the link: keep-alives from 2, container keep-alives from 3,
// and a success flag in place of the result at 3 and below), the keep-alive interval and count.
//
// HelloAnswers hands out a script of answers in order; the last one repeats, so "4" alone
// answers every hello with 4 and "3 0" refuses the first hello and takes every later one.
//
// Threads: HelloAnswer is a value; HelloAnswers may be used from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/transport_hello.h"

namespace kxbroker {

struct HelloAnswer {
  uint8_t result = morvelta::kTransportReplyAccepted;
  uint8_t version = morvelta::kTransportHandshakeVersion;
  uint16_t interval_ms = morvelta::kKeepAliveIntervalMs;
  uint8_t count = morvelta::kKeepAliveCount;

  // Whether the client takes the link with this answer.
  bool Accepts() const;
  // Whether a link answered this way gets keep-alives (and is held to a dead time).
  bool KeepsAlive() const;
  // RESULT[,VERSION[,INTERVAL_MS[,COUNT]]]; a missing field keeps the default.
  static bool Parse(std::string_view text, HelloAnswer& out);
  std::string Format() const;
};

class HelloAnswers {
 public:
  HelloAnswers() = default;
  // An empty script answers every hello with the default answer.
  void Replace(std::vector<HelloAnswer> script);
  // The answer for the next hello.
  HelloAnswer Next();

 private:
  std::mutex mutex_;
  std::vector<HelloAnswer> script_;
  size_t next_ = 0;
};

}  // namespace kxbroker
