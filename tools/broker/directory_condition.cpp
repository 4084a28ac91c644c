/*
 * Parses a search condition into a column and a prefix, then tests values against that prefix.
 * Parse drives a Reader across the text from left to right, and the first refusal ends it with
 * nullopt, so a DirectoryCondition comes only from a text read to its end. Matches works on the
 * stored prefix alone and does not look at the original text again.
 */
#include "tools/broker/directory_condition.h"

#include <utility>

namespace kxbroker {
namespace {

constexpr std::string_view kKeywordLike = "like";

struct ColumnName {
  std::string_view name;
  DirectoryCondition::Column column;
};
constexpr ColumnName kColumns[] = {
    {"p.first_name", DirectoryCondition::Column::kFirstName},
    {"p.last_name", DirectoryCondition::Column::kLastName},
    {"p.email", DirectoryCondition::Column::kEmail},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the text left to right; every step either consumes what it expects or fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  // Skips blanks; true when at least one was there.
  bool Blanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    return pos_ != start;
  }
  bool Exact(std::string_view word) {
    // substr clips to what is left, so a rest shorter than word simply compares unequal. A failed
    // try leaves pos_ alone, which lets Parse offer the next column name at the same place.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool Folded(std::string_view lower_word) {
    if (text_.size() - pos_ < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
      // Only the text is folded, so lower_word must be given in lower case.
      if (Fold(text_[pos_ + i]) != lower_word[i]) return false;
    }
    pos_ += lower_word.size();
    return true;
  }
  // The literal after N': its text up to the final "%", which must close it.
  std::optional<std::string> Literal() {
    // For example, o''b[_]c%' gives o'b_c and leaves the position just after the closing quote.
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\'') {
        if (text_.substr(pos_, 2) != "''") return std::nullopt;  // closed without the "%"
        out += '\'';
        pos_ += 2;
      } else if (c == '[') {
        const std::string_view bracket = text_.substr(pos_, 3);
        if (bracket != "[%]" && bracket != "[_]") return std::nullopt;
        out += bracket[1];
        pos_ += 3;
      } else if (c == '%') {
        if (text_.substr(pos_, 2) != "%'") return std::nullopt;
        pos_ += 2;
        return out;
      } else if (c == '_' || c == '\0') {
        return std::nullopt;
      } else {
        out += c;
        ++pos_;
      }
    }
    return std::nullopt;  // no closing quote
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<DirectoryCondition> DirectoryCondition::Parse(std::string_view text) {
  if (text.size() > kMaxConditionBytes) return std::nullopt;
  Reader reader(text);
  reader.Blanks();
  const ColumnName* column = nullptr;
  for (const ColumnName& candidate : kColumns) {
    // Column names must match in exact case, unlike the keyword: "P.email" is refused.
    if (reader.Exact(candidate.name)) {
      column = &candidate;
      break;
    }
  }
  if (column == nullptr || !reader.Blanks()) return std::nullopt;
  if (!reader.Folded(kKeywordLike) || !reader.Blanks()) return std::nullopt;
  if (!reader.Exact("N'")) return std::nullopt;
  std::optional<std::string> prefix = reader.Literal();
  if (!prefix) return std::nullopt;
  reader.Blanks();
  // Anything but blanks after the literal, such as a second comparison joined with AND, refuses
  // the whole condition.
  if (!reader.AtEnd()) return std::nullopt;
  return DirectoryCondition(column->column, std::move(*prefix));
}

bool DirectoryCondition::Matches(std::string_view value) const {
  // An empty prefix, from N'%', passes this test and the loop for any value.
  if (value.size() < prefix_.size()) return false;
  for (std::size_t i = 0; i < prefix_.size(); ++i) {
    if (Fold(value[i]) != Fold(prefix_[i])) return false;
  }
  return true;
}

}  // namespace kxbroker
