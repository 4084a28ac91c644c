#pragma once

// A command line kxclient cannot run: reported as one error line, and the next line is read.

#include <stdexcept>
#include <string>

namespace kxclient {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace kxclient
