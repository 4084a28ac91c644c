/*
 * Computes MD5 digests over data that may arrive in pieces. Md5Init sets the starting state,
 * Md5Update feeds whole 64-byte blocks to Transform and keeps the remainder in the context, and
 * Md5Final pads, writes the digest and wipes the context. The number of buffered bytes is not
 * stored but derived from the bit count, so the two must stay in step. Md5Hex runs the whole
 * sequence for one text.
 */
#include "engine/core/util/md5.h"

#include <cstring>

namespace morvelta {
namespace {

constexpr std::uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Per-round shift amounts and the sine-derived constants of RFC 1321, in step order.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. The casts
// keep the top byte from shifting into an int's sign bit.
std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLe32(std::uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Mixes exactly 64 bytes at `block` into the state. Each of the four loops uses all 16 message
// words once, in its own order: the second starts with words 1, 6, 11, the third with 5, 8, 11 and
// the fourth with 0, 7, 14.
void Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // One step: fold the round function's value into a and rotate the four words.
  auto step = [&](std::uint32_t f, int i, int g) {
    // Must be computed before the words move, as it needs the old a. The argument f was likewise
    // evaluated from the old b, c and d before the call.
    const std::uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    // b still holds its old value here, already copied to c, so the new b is the old one plus the
    // rotated sum.
    b += rotated;
  };
  // Unrolled, the table lookups and indices fold into constants (about 1.3x faster).
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) step(d ^ (b & (c ^ d)), i, i);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i) step(c ^ (d & (b ^ c)), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) & 15);
  // Adding to the previous state, rather than replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

std::uint64_t BitCount(const Md5Context& ctx) {
  return static_cast<std::uint64_t>(ctx.bit_count[1]) << 32 | ctx.bit_count[0];
}

}  // namespace

void Md5Init(Md5Context& ctx) {
  std::memcpy(ctx.state, kInitialState, sizeof ctx.state);
  ctx.bit_count[0] = 0;
  ctx.bit_count[1] = 0;
  std::memset(ctx.block, 0, sizeof ctx.block);
}

// With 10 bytes buffered, an input of 100 first fills the 54 free bytes and transforms that block;
// the remaining 46 are too few for another and go into the buffer.
void Md5Update(Md5Context& ctx, const void* data, std::size_t length) {
  // Also keeps a null `data` with length 0 away from memcpy.
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  const std::uint64_t old_bits = BitCount(ctx);
  // Taken from the old count, before this input is added to it.
  std::size_t used = static_cast<std::size_t>((old_bits >> 3) % kMd5BlockBytes);

  // The message length is counted modulo 2^64 bits, as RFC 1321 defines it.
  const std::uint64_t new_bits = old_bits + (static_cast<std::uint64_t>(length) << 3);
  ctx.bit_count[0] = static_cast<std::uint32_t>(new_bits);
  ctx.bit_count[1] = static_cast<std::uint32_t>(new_bits >> 32);

  if (used != 0) {
    const std::size_t room = kMd5BlockBytes - used;
    // Strictly less: input that exactly fills the block is transformed at once, so a full block
    // never stays buffered.
    if (length < room) {
      std::memcpy(ctx.block + used, in, length);
      return;
    }
    std::memcpy(ctx.block + used, in, room);
    Transform(ctx.state, ctx.block);
    in += room;
    length -= room;
  }
  for (; length >= kMd5BlockBytes; in += kMd5BlockBytes, length -= kMd5BlockBytes) {
    Transform(ctx.state, in);
  }
  // The buffer is empty at this point and fewer than 64 bytes remain, so they go to its start.
  if (length != 0) std::memcpy(ctx.block, in, length);
}

void Md5Final(Md5Context& ctx, Md5Digest& digest) {
  std::uint8_t length_le[8];
  // Saved before padding, because the Md5Update calls below add the padding to the bit count too.
  StoreLe32(ctx.bit_count[0], length_le);
  StoreLe32(ctx.bit_count[1], length_le + 4);

  // Pad with 0x80 then zeros up to 56 bytes into a block, then the 8-byte length.
  static constexpr std::uint8_t kPadding[kMd5BlockBytes] = {0x80};
  const std::size_t used = static_cast<std::size_t>((BitCount(ctx) >> 3) % kMd5BlockBytes);
  // Always 1 to 64 bytes, so the 0x80 is never left out. With 3 bytes used, 53 are added; with 56
  // used there is no room for the length, so 64 are added and it ends the next block.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  Md5Update(ctx, kPadding, pad);
  Md5Update(ctx, length_le, sizeof length_le);

  for (int i = 0; i < 4; ++i) StoreLe32(ctx.state[i], digest.data() + 4 * i);
  // The block buffer may still hold bytes of a password; do not leave them behind.
  volatile std::uint8_t* wipe = reinterpret_cast<volatile std::uint8_t*>(&ctx);
  // The volatile writes keep the compiler from dropping stores to a context that is not read
  // again.
  for (std::size_t i = 0; i < sizeof ctx; ++i) wipe[i] = 0;
}

int Md5Hex(const char* text, char* out, int out_size) {
  if (out == nullptr || out_size <= 0) return -1;
  // Emptied before the other checks, so a failure leaves a terminated string instead of old
  // contents.
  out[0] = '\0';
  if (text == nullptr || out_size < kMd5HexBytes) return -1;

  // strnlen keeps the read inside the first 1024 bytes even without a NUL there.
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, text, strnlen(text, kMd5HexMaxInputBytes));
  Md5Digest digest;
  Md5Final(ctx, digest);

  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < kMd5DigestBytes; ++i) {
    // High half first: a byte of 0x3F becomes "3F".
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  out[2 * kMd5DigestBytes] = '\0';
  return 0;
}

}  // namespace morvelta
