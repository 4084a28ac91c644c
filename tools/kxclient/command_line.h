#pragma once

// CommandLine: one input line split into blank-separated tokens. A token in double quotes may
// hold blanks; inside it \" is a quote and \\ a backslash (any other backslash stays as it is,
// so paths such as Protocol\InputBandwidth need no quotes). The rest of a line can be taken
// whole, for a JSON value. Errors throw CommandError.
//
// Threads: a plain value, used by the thread that reads the commands.

#include <cstddef>
#include <string>
#include <string_view>

namespace kxclient {

struct Token {
  std::string text;
  bool quoted = false;  // "-" in quotes is a text, not a null pointer
};

class CommandLine {
 public:
  explicit CommandLine(std::string_view line) : line_(line) {}

  // The next token; false when only blanks remain.
  bool Next(Token* out);
  // What remains of the line with surrounding blanks removed; the line is used up.
  std::string_view TakeRest();
  // Only blanks remain.
  bool AtEnd() const;
  // Tokens still to come (the rest read as tokens).
  std::size_t CountRemaining() const;

 private:
  void SkipBlanks();

  std::string_view line_;
  std::size_t pos_ = 0;
};

}  // namespace kxclient
