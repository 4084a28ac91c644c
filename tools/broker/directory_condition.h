#pragma once

// DirectoryCondition: the one comparison a client's directory search sends, read by the
// broker's own parser and evaluated over its users. The text is never handed to a query
// language; anything outside this grammar is refused:
//
//   condition := blanks column blanks+ LIKE blanks+ N'literal' blanks
//   column    := p.first_name | p.last_name | p.email
//   literal   := { char | '' | [%] | [_] } %
//
// LIKE in any case, blanks are spaces and tabs, at most kMaxConditionBytes bytes. Inside the
// literal '' is one quote, [%] and [_] a literal "%" and "_"; any other "[", "%" or "_" (and
// a NUL) refuses the condition. The final "%" makes it a prefix match, compared without
// regard to ASCII case, other bytes as they are.
//
// Threads: a plain value; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kxbroker {

class DirectoryCondition {
 public:
  enum class Column { kFirstName, kLastName, kEmail };

  static constexpr std::size_t kMaxConditionBytes = 1024;

  // The condition, or nothing when the text is refused.
  static std::optional<DirectoryCondition> Parse(std::string_view text);

  Column column() const { return column_; }
  // The text a value must start with, quotes and brackets undone.
  const std::string& prefix() const { return prefix_; }
  // `value` starts with the prefix, ASCII letters compared without case.
  bool Matches(std::string_view value) const;

 private:
  DirectoryCondition(Column column, std::string prefix)
      : column_(column), prefix_(std::move(prefix)) {}

  Column column_;
  std::string prefix_;
};

}  // namespace kxbroker
