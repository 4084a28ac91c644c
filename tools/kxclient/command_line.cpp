/*
 * Cuts a line into tokens by moving one position forward over a view of the text. Next copies a
 * token out, while TakeRest returns a view into the line, so the line's storage must outlive both
 * this object and that view.
 */
#include "tools/kxclient/command_line.h"

#include "tools/kxclient/command_error.h"

namespace kxclient {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

void CommandLine::SkipBlanks() {
  while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
}

bool CommandLine::AtEnd() const {
  for (std::size_t i = pos_; i < line_.size(); ++i) {
    if (!IsBlank(line_[i])) return false;
  }
  return true;
}

bool CommandLine::Next(Token* out) {
  SkipBlanks();
  if (pos_ >= line_.size()) return false;
  Token token;
  if (line_[pos_] != '"') {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !IsBlank(line_[pos_])) ++pos_;
    token.text = std::string(line_.substr(start, pos_ - start));
    *out = std::move(token);
    return true;
  }
  token.quoted = true;
  ++pos_;
  for (;;) {
    if (pos_ >= line_.size()) throw CommandError("unterminated quoted text");
    const char c = line_[pos_++];
    if (c == '"') break;
    // Only these two escapes are folded: "a\\b\c" yields a\b\c, the first pair becoming one
    // backslash and \c staying as written.
    if (c == '\\' && pos_ < line_.size() && (line_[pos_] == '"' || line_[pos_] == '\\')) {
      token.text.push_back(line_[pos_++]);
      continue;
    }
    token.text.push_back(c);
  }
  // Refuses "ab"cd, which would otherwise be read as two arguments.
  if (pos_ < line_.size() && !IsBlank(line_[pos_])) {
    throw CommandError("a quoted text must end its argument");
  }
  *out = std::move(token);
  return true;
}

std::string_view CommandLine::TakeRest() {
  SkipBlanks();
  std::string_view rest = line_.substr(pos_);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  pos_ = line_.size();
  return rest;
}

std::size_t CommandLine::CountRemaining() const {
  // Reads ahead on a copy, so this object's position stays put. An unterminated quote further on
  // throws here already.
  CommandLine copy = *this;
  std::size_t count = 0;
  Token ignored;
  while (copy.Next(&ignored)) ++count;
  return count;
}

}  // namespace kxclient
