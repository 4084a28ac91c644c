#pragma once

// Which stream connections a control command means: any of "id=N", "kind=0|1" (the hello's
// kind: 0 a sending client, 1 a receiving one), "conference=", "own=", "other=" and
// "endpoint=" (the hello's texts, control-text words, "-" for the empty text). Every given
// field must match; no field matches every connection.
//
// A plain value; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/net/handshake/stream_hello.h"

namespace kxbroker {

struct StreamFilter {
  std::optional<uint64_t> id;
  std::optional<uint8_t> kind;
  std::optional<std::string> conference;
  std::optional<std::string> own_user;
  std::optional<std::string> other_user;
  std::optional<std::string> endpoint;

  // From the command's words after its name; nullopt for a word it does not know.
  static std::optional<StreamFilter> Parse(std::span<const std::string_view> words);
  bool Matches(uint64_t link_id, const morvelta::StreamHello& hello) const;
  bool operator==(const StreamFilter& other) const = default;
};

}  // namespace kxbroker
