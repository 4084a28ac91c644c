/*
 * Compares the MD5 code with three references: fixed digests, the system's md5sum, and itself
 * under different chunking. Two routes are covered: Init, Update and Final on a context, which
 * take bytes with a length, and Md5Hex, which takes C text and writes upper-case hex into a
 * caller's buffer. The helpers turn both routes into strings so that they compare directly. Md5Hex
 * has limits of its own, on input length and buffer size, and these get separate tests.
 */
#include "engine/core/util/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace morvelta {
namespace {

std::string HexOf(const Md5Digest& digest) {
  // Upper case, because Md5Hex writes upper case and the results are compared as strings.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t b : digest) {
    // High half first: the byte 0xD4 becomes "D4".
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

// The route without a length limit; it also takes data that holds zero bytes or has no NUL at its
// end.
std::string DigestHex(const void* data, std::size_t length) {
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, data, length);
  Md5Digest digest;
  Md5Final(ctx, digest);
  return HexOf(digest);
}

std::string Md5HexOf(const std::string& text) {
  char out[kMd5HexBytes];
  EXPECT_EQ(Md5Hex(text.c_str(), out, sizeof out), 0);
  return out;
}

// The digest that coreutils' md5sum gives for `text`, upper-cased; empty when it cannot run.
std::string SystemMd5(const std::string& text) {
  std::string path = ::testing::TempDir() + "md5_input_XXXXXX";
  // mkstemp replaces the X's in place, so from here on path holds the real file name.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  // After a short write md5sum would digest different bytes, so that counts as a failure.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string result;
  if (written) {
    // With the input redirected, md5sum prints the digest, then blanks and "-"; the cut at the
    // first blank keeps the digest.
    const std::string line = kx::testing::RunShell("md5sum < '" + path + "'").output;
    result = line.substr(0, line.find_first_of(" \n"));
  }
  unlink(path.c_str());
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 16 digest bytes make 32 hex characters; output of another length, such as none at all, counts
  // as no answer.
  return result.size() == 32 ? result : std::string();
}

TEST(Md5Test, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case kCases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DigestHex(c.text, std::strlen(c.text)), c.hex);
    EXPECT_EQ(Md5HexOf(c.text), c.hex);
  }
}

TEST(Md5Test, AgreesWithMd5sum) {
  std::string long_text;
  // 7 and 94 share no factor, so the text runs through all 94 characters from '!' to '~' before
  // repeating and holds no NUL that would end it early for Md5Hex.
  for (int i = 0; i < 2000; ++i) long_text += static_cast<char>('!' + (i * 7) % 94);
  // Lengths around the padding boundaries (55, 56, 64) and multi-byte UTF-8.
  const std::string kTexts[] = {"",
                                "secret",
                                std::string(55, 'x'),
                                std::string(56, 'y'),
                                std::string(64, 'z'),
                                "Grüße aus Zürich",
                                long_text};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    const std::string expected = SystemMd5(text);
    // The first text is already enough to find out; the skip leaves the whole test.
    if (expected.empty()) GTEST_SKIP() << "md5sum is not available";
    EXPECT_EQ(DigestHex(text.data(), text.size()), expected);
    if (text.size() <= kMd5HexMaxInputBytes) {
      EXPECT_EQ(Md5HexOf(text), expected);
    }
  }
  // Md5Hex looks at the first 1024 bytes only.
  const std::string head = long_text.substr(0, kMd5HexMaxInputBytes);
  const std::string expected_head = SystemMd5(head);
  ASSERT_FALSE(expected_head.empty());
  EXPECT_EQ(Md5HexOf(long_text), expected_head);
  // Makes sure the check above can tell the two apart: the full 2000 characters have another
  // digest.
  EXPECT_NE(expected_head, SystemMd5(long_text));
}

TEST(Md5Test, HexDigestsAtMostTheFirst1024Bytes) {
  const std::string base(2000, 'q');
  struct Case {
    std::size_t length;
    std::size_t digested;
  };
  const Case kCases[] = {{1023, 1023}, {1024, 1024}, {1025, 1024}, {2000, 1024}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    const std::string text = base.substr(0, c.length);
    EXPECT_EQ(Md5HexOf(text), DigestHex(text.data(), c.digested));
  }
}

TEST(Md5Test, HexStopsReadingAt1024BytesWithoutNul) {
  // A text without a NUL in its first 1024 bytes must not be read past them
  // (AddressSanitizer reports it if it is).
  std::vector<char> text(kMd5HexMaxInputBytes, 'n');
  char out[kMd5HexBytes];
  ASSERT_EQ(Md5Hex(text.data(), out, sizeof out), 0);
  // The context route gets the length explicitly, so it gives the reference for text that has no
  // end mark.
  EXPECT_EQ(std::string(out), DigestHex(text.data(), text.size()));
}

TEST(Md5Test, HexRefusesNullAndShortBuffers) {
  // One byte more than needed, so that a write past the NUL would change a 0x55.
  char out[kMd5HexBytes + 1];
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(Md5Hex(nullptr, out, kMd5HexBytes), -1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(Md5Hex("abc", nullptr, kMd5HexBytes), -1);

  // One byte too small: refused, nothing written past the first byte.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(Md5Hex("abc", out, kMd5HexBytes - 1), -1);
  EXPECT_EQ(out[0], '\0');
  for (int i = 1; i < kMd5HexBytes + 1; ++i) EXPECT_EQ(out[i], 0x55) << i;

  // With a size of zero or less there is no room even for the NUL, so the first byte must keep its
  // mark too.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(Md5Hex("abc", out, 0), -1);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(Md5Hex("abc", out, -5), -1);
  EXPECT_EQ(out[0], 0x55);

  // Exactly large enough: the byte after the NUL is untouched.
  EXPECT_EQ(Md5Hex("abc", out, kMd5HexBytes), 0);
  EXPECT_STREQ(out, "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(out[kMd5HexBytes], 0x55);
}

TEST(Md5Test, UpdateSplitAnywhereGivesTheSameDigest) {
  std::uint8_t input[200];
  // Varied bytes, so that swapped or repeated chunks would change the digest; i = 7 gives 270,
  // stored as 14.
  for (int i = 0; i < 200; ++i) input[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string whole = DigestHex(input, sizeof input);

  // Both ends are included, so one of the two updates is empty at 0 and at 200. In between, the
  // split falls before, on and after the block edges at 64, 128 and 192.
  for (std::size_t split = 0; split <= sizeof input; ++split) {
    SCOPED_TRACE(split);
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, input, split);
    Md5Update(ctx, input + split, sizeof input - split);
    Md5Digest digest;
    Md5Final(ctx, digest);
    EXPECT_EQ(HexOf(digest), whole);
  }

  Md5Context ctx;
  Md5Init(ctx);
  // One byte per call: every full block has to be gathered from 64 updates.
  for (std::uint8_t b : input) Md5Update(ctx, &b, 1);
  Md5Digest digest;
  Md5Final(ctx, digest);
  EXPECT_EQ(HexOf(digest), whole);
}

}  // namespace
}  // namespace morvelta
