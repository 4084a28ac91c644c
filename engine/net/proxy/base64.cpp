/*
 * Packs each three bytes into 24 bits and looks up a character for every 6 of them, then pads the
 * one or two bytes left over. The string form sizes its buffer first and leaves the work to the
 * pointer form.
 */
#include "engine/net/proxy/base64.h"

#include <cstdint>

namespace morvelta {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

size_t Base64Encode(const void* data, size_t length, char* output) {
  const auto* in = static_cast<const uint8_t*>(data);
  char* out = output;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "Man" packs to 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    *out++ = kAlphabet[v >> 18 & 63];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = kAlphabet[v >> 6 & 63];
    *out++ = kAlphabet[v & 63];
  }
  const size_t rest = length - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "M" alone gives "TQ==", and "Ma" gives "TWE=".
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[v >> 18 & 63];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    *out++ = '=';
  }
  return static_cast<size_t>(out - output);
}

std::string Base64Encode(std::string_view data) {
  std::string out(Base64EncodedChars(data.size()), '\0');
  out.resize(Base64Encode(data.data(), data.size(), out.data()));
  return out;
}

}  // namespace morvelta
