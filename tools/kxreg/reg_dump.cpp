/*
 * Turns a key tree into text that ParseImport can read back. DumpTree walks the keys and writes a
 * bracketed path, the value lines and a blank line for each; the Format functions build a value
 * line from its name and its typed data. Text is quoted with escapes, and data that fits no named
 * form is written as hex with its type number, so no bytes are lost.
 */
#include "tools/kxreg/reg_dump.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace kxreg {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(uint8_t byte, std::string* out) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 15]);
}

void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and pass
    // for control characters. They are copied as they are, which keeps UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          *out += "\\x";
          // Two digits in each case, as the reader takes exactly two: byte 7 becomes \x07.
          AppendHexByte(byte, out);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

void AppendHexList(const std::vector<uint8_t>& data, std::string* out) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendHexByte(data[i], out);
  }
}

}  // namespace

std::string FormatValueName(std::string_view name) {
  // A value really named @ comes out quoted, so the two stay distinct.
  if (name.empty()) return "@";
  std::string out;
  AppendQuoted(name, &out);
  return out;
}

std::string FormatValueData(const kx::RegValue& value) {
  std::string out;
  const std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  switch (value.type) {
    case kx::kRegSz:
      out = "sz:";
      AppendQuoted(text, &out);
      return out;
    case kx::kRegExpandSz:
      out = "expand_sz:";
      AppendQuoted(text, &out);
      return out;
    case kx::kRegDword:
      if (value.data.size() == 4) {
        // Lowest byte first: 1f 00 00 00 gives 0000001f. The top byte is widened to unsigned
        // before its shift, because 0x80 or more shifted by 24 does not fit in an int.
        const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                (static_cast<uint32_t>(value.data[3]) << 24);
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", number);
        return std::string("dword:") + digits;
      }
      break;  // a DWORD of another size keeps its bytes as hex(4)
    case kx::kRegBinary:
      out = "hex:";
      AppendHexList(value.data, &out);
      return out;
    default:
      break;
  }
  out = "hex(" + std::to_string(value.type) + "):";
  AppendHexList(value.data, &out);
  return out;
}

std::string FormatValueLine(const kx::RegValue& value) {
  return FormatValueName(value.name) + "=" + FormatValueData(value);
}

kx::RegStatus DumpTree(const kx::RegKey& top, std::string* out) {
  // Depth-first with an explicit stack: a store file may nest deeper than a call stack.
  std::vector<kx::RegKey> stack;
  kx::RegKey first;
  // `top` is const and cannot be moved onto the stack, so the walk starts from a second handle to
  // the same key.
  kx::RegStatus status = top.OpenSubKey("", true, false, &first);
  if (status != kx::RegStatus::kOk) return status;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    kx::RegKey key = std::move(stack.back());
    stack.pop_back();
    *out += "[" + key.path() + "]\n";
    kx::RegValue value;
    // kNotFound is the normal end of both enumerations; any other status is a failure and ends the
    // walk, leaving the text so far in `out`.
    for (uint32_t i = 0; (status = key.EnumValue(i, &value)) == kx::RegStatus::kOk; ++i) {
      *out += FormatValueLine(value);
      out->push_back('\n');
    }
    if (status != kx::RegStatus::kNotFound) return status;
    std::vector<kx::RegKey> children;
    std::string name;
    for (uint32_t i = 0; (status = key.EnumSubKey(i, &name)) == kx::RegStatus::kOk; ++i) {
      kx::RegKey child;
      status = key.OpenSubKey(name, true, false, &child);
      if (status != kx::RegStatus::kOk) return status;
      children.push_back(std::move(child));
    }
    if (status != kx::RegStatus::kNotFound) return status;
    // Pushed in reverse so that the first child is popped first: for A and B the stack holds B, A,
    // and A's whole subtree is written before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    out->push_back('\n');
  }
  return kx::RegStatus::kOk;
}

}  // namespace kxreg
