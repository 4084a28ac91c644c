#pragma once

// Whether the "Password" of a "LoginUser" is the user's: the 32 hex digits of the password's
// MD5 (either case), or, when the server's properties ask for passwords in clear, the
// password itself, whose MD5 must then be the stored one. A password longer than
// kMaxLoginPasswordBytes never matches.
//
// Plain function; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kxbroker {

inline constexpr size_t kMaxLoginPasswordBytes = 1024;

// `stored_md5`: the upper-case hex digits the users file gives.
bool PasswordMatches(std::string_view stored_md5, std::span<const uint8_t> sent, bool in_clear);

}  // namespace kxbroker
