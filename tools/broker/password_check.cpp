/*
 * Decides whether a sent password fits the stored MD5 by bringing both forms of input to 32
 * upper-case hex digits and comparing those.
 */
#include "tools/broker/password_check.h"

#include <cctype>
#include <string>

#include "engine/core/util/md5.h"

namespace kxbroker {

bool PasswordMatches(std::string_view stored_md5, std::span<const uint8_t> sent, bool in_clear) {
  if (sent.size() > kMaxLoginPasswordBytes || stored_md5.size() != 32) return false;
  std::string digits;
  if (in_clear) {
    morvelta::Md5Context context;
    morvelta::Md5Digest digest{};
    morvelta::Md5Init(context);
    if (!sent.empty()) morvelta::Md5Update(context, sent.data(), sent.size());
    morvelta::Md5Final(context, digest);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (uint8_t byte : digest) {
      // High half first: the byte 0xAF becomes "AF".
      digits += kHex[byte >> 4];
      digits += kHex[byte & 0x0F];
    }
  } else {
    if (sent.size() != stored_md5.size()) return false;
    for (uint8_t byte : sent) {
      digits += static_cast<char>(std::toupper(byte));
    }
  }
  // Compared whole, without an early exit, although this broker only serves tests.
  uint8_t differ = 0;
  // Both sides are 32 long here, a digest being 16 bytes, so the index stays in range. Differences
  // gather in `differ`, which stays 0 only if all digits agree.
  for (size_t i = 0; i < digits.size(); ++i) {
    differ |= static_cast<uint8_t>(digits[i] ^ stored_md5[i]);
  }
  return differ == 0;
}

}  // namespace kxbroker
