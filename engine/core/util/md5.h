#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvelta {

// MD5 (RFC 1321). The broker's protocol asks for it (the login password and the
// machine identity travel as MD5 hex digests); it is not a security measure here.
// A digest is a wire value: hand it to the message being built and never store it.
//
// Plain functions over a caller-owned context; no shared state, so any thread may use
// its own context.

inline constexpr std::size_t kMd5DigestBytes = 16;
inline constexpr std::size_t kMd5BlockBytes = 64;
// 32 hex digits and the NUL.
inline constexpr int kMd5HexBytes = 33;
// Md5Hex digests at most this many leading bytes of its text.
inline constexpr std::size_t kMd5HexMaxInputBytes = 1024;

using Md5Digest = std::array<std::uint8_t, kMd5DigestBytes>;

struct Md5Context {
  std::uint32_t state[4];
  std::uint32_t bit_count[2];  // low word first
  std::uint8_t block[kMd5BlockBytes];
};

void Md5Init(Md5Context& ctx);
void Md5Update(Md5Context& ctx, const void* data, std::size_t length);
// Writes the digest and wipes the context; Md5Init before reusing it.
void Md5Final(Md5Context& ctx, Md5Digest& digest);

// The MD5 of the first kMd5HexMaxInputBytes bytes of `text` at most (up to its NUL),
// as 32 upper-case hex digits and a NUL in `out`. Returns 0, or -1 when `text` or `out`
// is null or `out_size` is below kMd5HexBytes (then `out`, if it has room, holds "").
int Md5Hex(const char* text, char* out, int out_size);

}  // namespace morvelta
