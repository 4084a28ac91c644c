#include "engine/session/ep_property_text.h"

#include <iconv.h>

#include "engine/session/chat_text.h"

namespace morvelta {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8SequenceBytes(text, pos);
    if (length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    pos += length;
  }
  return true;
}

std::string EpPropertyUtf8(std::string_view value) {
  if (IsWellFormedUtf8(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() * 3);
  const iconv_t cd = ::iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without the converter only what is certain goes: ASCII, and a mark for the rest.
    for (const char c : value)
      out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : kReplacement;
    return out;
  }
  // One byte at a time: a Windows-1252 character is one byte, and a byte without a character
  // is replaced without losing the rest.
  for (const char c : value) {
    char in_byte = c;
    char* in = &in_byte;
    std::size_t in_left = 1;
    char buffer[8];
    char* put = buffer;
    std::size_t out_left = sizeof buffer;
    if (::iconv(cd, &in, &in_left, &put, &out_left) == static_cast<std::size_t>(-1)) {
      out += kReplacement;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buffer, static_cast<std::size_t>(put - buffer));
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace morvelta
