#pragma once

// Command helpers the end-to-end tests share on top of KxclientProcess: a text quoted for a
// command line, and a command's reply found among the posts it caused.
//
// Threads: the test thread that drives the process.

#include <gtest/gtest.h>

#include <string>

#include "tests/integration/session/kxclient_process.h"

namespace kx::testing {

// A kxclient command line's quoted text.
inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A command's reply within `timeout_ms`; the cursor goes back to before it, as posts the
// command caused may come first.
inline Json RunCommand(KxclientProcess& p, const std::string& line, int timeout_ms) {
  const size_t before = p.cursor();
  EXPECT_TRUE(p.Send(line));
  const auto reply = p.WaitForReply(line.substr(0, line.find(' ')), timeout_ms);
  EXPECT_TRUE(reply.has_value()) << ShownCommand(line) << "\n" << p.Log();
  p.Rewind(before);
  return reply.value_or(Json::object());
}

}  // namespace kx::testing
