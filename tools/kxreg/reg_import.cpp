/*
 * Reads the dump text and writes it into a store in two separate stages. ParseImport cuts the text
 * into lines and collects keys with their values, using a LineReader to step through each line; it
 * touches no store. ApplyImport then creates the keys and sets the values inside one transaction,
 * committed only after the last of them. Line numbers travel with the parsed items, so that a
 * failure in the second stage can still name its source line.
 */
#include "tools/kxreg/reg_import.h"

#include <optional>

namespace kxreg {
namespace {

constexpr uint64_t kMaxType = 0xFFFFFFFFu;

// Returns -1 for anything else, including the '\0' that Peek gives at the end of a line, so digit
// loops stop there without a test of their own.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A cursor over one line; every read is bounds-checked.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  // pos_ never passes line_.size(): each advance follows a check that the characters exist. substr
  // in TakeWord and Rest relies on this, as it throws for a start beyond the end.
  bool AtEnd() const { return pos_ >= line_.size(); }
  // '\0' can also be a real byte of the line, so only AtEnd proves that the line is over.
  char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(line_[pos_])) ++pos_;
  }
  // Consumes nothing on a mismatch, as TakeWord does, so callers can try one alternative after
  // another from the same place.
  bool Take(char c) {
    if (AtEnd() || line_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    if (line_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view Rest() const { return line_.substr(pos_); }

  // "..." with the escapes of reg_text.h.
  bool ReadQuoted(std::string* out, std::string* why) {
    // Appends to `out`, which must come in empty. Raw bytes other than the quote and the backslash
    // are taken as they are.
    if (!Take('"')) {
      *why = "expected '\"'";
      return false;
    }
    while (true) {
      if (AtEnd()) {
        *why = "unterminated text";
        return false;
      }
      const char c = line_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (AtEnd()) {
        *why = "unterminated escape";
        return false;
      }
      const char e = line_[pos_++];
      switch (e) {
        case '\\':
        case '"':
          out->push_back(e);
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'x': {
          // The 'x' is already consumed, so the digits are at pos_ and pos_ + 1: \x41 gives 4 * 16
          // + 1 = 65, 'A'.
          const int high = HexValue(Peek());
          const int low = pos_ + 1 < line_.size() ? HexValue(line_[pos_ + 1]) : -1;
          if (high < 0 || low < 0) {
            *why = "\\x needs two hex digits";
            return false;
          }
          out->push_back(static_cast<char>(high * 16 + low));
          pos_ += 2;
          break;
        }
        default:
          *why = std::string("unknown escape \\") + e;
          return false;
      }
    }
  }

  // "01,02,ff" (blanks allowed around commas); empty is an empty list.
  bool ReadHexList(std::vector<uint8_t>* out, std::string* why) {
    SkipBlanks();
    // Nothing before the end or a comment is a valid empty list; after a comma a byte must follow,
    // so "01," is refused.
    if (AtEnd() || Peek() == ';') return true;
    while (true) {
      SkipBlanks();
      const int high = HexValue(Peek());
      const int low = pos_ + 1 < line_.size() ? HexValue(line_[pos_ + 1]) : -1;
      if (high < 0 || low < 0) {
        *why = "expected a two-digit hex byte";
        return false;
      }
      out->push_back(static_cast<uint8_t>(high * 16 + low));
      pos_ += 2;
      SkipBlanks();
      // Whatever follows a missing comma is left for the caller: "01 02" stops before 02, and
      // ParseValueLine reports it as unexpected text.
      if (!Take(',')) return true;
    }
  }

  // 1 to 8 hex digits.
  bool ReadDword(uint32_t* out, std::string* why) {
    uint32_t number = 0;
    size_t digits = 0;
    // Digits are hex without a prefix, so dword:10 is 16, while `kxreg set` reads a plain 10 as
    // ten. "0x1f" yields 0 and stops at the 'x', which ParseValueLine then refuses.
    for (int d; (d = HexValue(Peek())) >= 0; ++pos_, ++digits) {
      if (digits == 8) {
        *why = "dword has more than 8 hex digits";
        return false;
      }
      number = number * 16 + static_cast<uint32_t>(d);
    }
    if (digits == 0) {
      *why = "dword needs hex digits";
      return false;
    }
    *out = number;
    return true;
  }

  // Decimal type number of hex(N).
  bool ReadType(uint32_t* out, std::string* why) {
    uint64_t number = 0;
    size_t digits = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      number = number * 10 + static_cast<uint64_t>(line_[pos_++] - '0');
      // Checked after each digit, so `number` is at most kMaxType before the next multiplication
      // and cannot overflow 64 bits. 4294967295 passes and 4294967296 does not; the digit limit
      // also bounds leading zeros.
      if (++digits > 10 || number > kMaxType) {
        *why = "type number out of range";
        return false;
      }
    }
    if (digits == 0) {
      *why = "hex( needs a type number";
      return false;
    }
    *out = static_cast<uint32_t>(number);
    return true;
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

bool ValidKeyPath(std::string_view path) {
  // The root is the one path without components. Otherwise each piece between backslashes is
  // checked, including the empty piece after a trailing one.
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const auto part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!kx::RegKey::IsValidComponent(part)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

size_t Utf8Chars(std::string_view text) {
  size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes c3 a9 make
  // one character. The name limit is in characters, not bytes.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool ParseValueLine(LineReader& reader, kx::RegValue* value, std::string* why) {
  if (reader.Take('@')) {
    value->name.clear();
  } else if (!reader.ReadQuoted(&value->name, why)) {
    return false;
  }
  // The \x00 escape can put a NUL into a name, so the test runs on the decoded text. Value data
  // may hold one.
  if (Utf8Chars(value->name) > kx::kMaxValueNameChars ||
      value->name.find('\0') != std::string::npos) {
    *why = "value name too long or holding NUL";
    return false;
  }
  reader.SkipBlanks();
  if (!reader.Take('=')) {
    *why = "expected '=' after the value name";
    return false;
  }
  reader.SkipBlanks();
  // Kept in a variable because TakeWord consumes the word, and the type is chosen from it
  // afterwards.
  const bool plain_text = reader.TakeWord("sz:");
  if (plain_text || reader.TakeWord("expand_sz:")) {
    value->type = plain_text ? kx::kRegSz : kx::kRegExpandSz;
    std::string text;
    if (!reader.ReadQuoted(&text, why)) return false;
    value->data.assign(text.begin(), text.end());
  } else if (reader.TakeWord("dword:")) {
    value->type = kx::kRegDword;
    uint32_t number = 0;
    if (!reader.ReadDword(&number, why)) return false;
    value->data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                   static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  } else if (reader.TakeWord("hex:")) {
    value->type = kx::kRegBinary;
    if (!reader.ReadHexList(&value->data, why)) return false;
  } else if (reader.TakeWord("hex(")) {
    if (!reader.ReadType(&value->type, why)) return false;
    if (!reader.TakeWord("):")) {
      *why = "expected '):' after the type number";
      return false;
    }
    if (!reader.ReadHexList(&value->data, why)) return false;
  } else {
    *why = "unknown value type (sz, expand_sz, dword, hex, hex(N))";
    return false;
  }
  reader.SkipBlanks();
  // The readers stop at the first character they cannot use, so this is where leftovers are
  // caught; only a ';' comment may follow.
  if (!reader.AtEnd() && reader.Peek() != ';') {
    *why = "unexpected text after the value";
    return false;
  }
  return true;
}

}  // namespace

bool ParseImport(std::string_view text, std::vector<ImportKey>* keys, ImportError* error) {
  keys->clear();
  size_t line_number = 0;
  size_t start = 0;
  // Clears `keys`, so a caller never sees a partly parsed list.
  auto fail = [&](std::string message) {
    error->line = line_number;
    error->message = std::move(message);
    keys->clear();
    return false;
  };
  while (start < text.size()) {
    ++line_number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this is one past the size, which ends the loop; a final
    // newline adds no empty line.
    start = end + 1;
    // Measured before the '\r' of a CRLF ending is removed, so that byte counts too.
    if (line.size() > kMaxLineBytes) return fail("line too long");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    LineReader reader(line);
    reader.SkipBlanks();
    if (reader.AtEnd() || reader.Peek() == ';') continue;
    if (reader.Take('[')) {
      std::string_view rest = reader.Rest();
      while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
      // Only blanks may follow the bracket, so a comment after a key on the same line is refused.
      // A ';' or ']' inside the path is left to ValidKeyPath.
      if (rest.empty() || rest.back() != ']') return fail("key line must end with ']'");
      rest.remove_suffix(1);
      if (!ValidKeyPath(rest)) {
        return fail("invalid key path (empty component, over 255 characters, control character)");
      }
      // Repeated paths are not merged: each gets its own entry, and ApplyImport handles them in
      // file order.
      keys->push_back(ImportKey{std::string(rest), line_number, {}});
      continue;
    }
    if (reader.Peek() != '"' && reader.Peek() != '@') return fail("expected '[', '\"' or '@'");
    if (keys->empty()) return fail("value before the first [key] line");
    ImportValue item;
    item.line = line_number;
    std::string why;
    if (!ParseValueLine(reader, &item.value, &why)) return fail(why);
    keys->back().values.push_back(std::move(item));
  }
  return true;
}

kx::RegStatus ApplyImport(const std::shared_ptr<kx::RegistryFile>& file,
                          const std::vector<ImportKey>& keys, ImportError* error) {
  // Leaves `error` as it was; Import has already turned a null store away.
  if (file == nullptr) return kx::RegStatus::kNotFound;
  kx::RegTransaction transaction(*file);
  if (!transaction.ok()) {
    *error = ImportError{0, "cannot begin a transaction"};
    return kx::RegStatus::kIoError;
  }
  for (const ImportKey& item : keys) {
    kx::RegKey key;
    // Runs for keys without values too, so a bare [key] line still creates its key.
    kx::RegStatus status = kx::RegKey::Open(file, item.path, false, true, &key);
    if (status != kx::RegStatus::kOk) {
      *error = ImportError{item.line, "cannot create key [" + item.path + "]"};
      return status;
    }
    for (const ImportValue& value : item.values) {
      status = key.SetValue(value.value.name, value.value.type, value.value.data);
      if (status != kx::RegStatus::kOk) {
        *error = ImportError{value.line, "cannot set value " + value.value.name};
        return status;
      }
    }
  }
  // The one place where the import takes effect as a whole; the returns above leave without
  // reaching it.
  const kx::RegStatus status = transaction.Commit();
  if (status != kx::RegStatus::kOk) *error = ImportError{0, "commit failed"};
  return status;
}

}  // namespace kxreg
