/*
 * Exercises the header work of an HTTP proxy exchange without a socket: laying out a request,
 * reading a reply up to its blank line and taking an answer from the status line. Filler bytes
 * behind the span given to the formatter or the reader show a write past its end. The reader runs
 * against an in-memory stream that counts the bytes taken from it, so tunnel data behind the
 * header can be seen to stay unread.
 */
#include "engine/net/proxy/http_header.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/net/proxy/http_connect_handshake.h"
#include "engine/net/proxy/memory_byte_stream.h"
#include "engine/net/proxy/proxy_constants.h"

namespace morvelta {
namespace {

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FormatHttpHeader, JoinsWordsAndEndsWithBlankLine) {
  std::array<char, 128> buffer;
  const std::string_view request[] = {"CONNECT", "h:1", "HTTP/1.0"};
  const std::vector<HttpHeaderWords> headers = {{"A:", "b", "c"}, {"D:", "e"}};
  size_t n = FormatHttpHeader(request, headers, buffer);
  EXPECT_EQ(std::string(buffer.data(), n), "CONNECT h:1 HTTP/1.0\r\nA: b c\r\nD: e\r\n\r\n");

  // With no words and no header lines two line ends remain, that of the empty request line and
  // that of the closing blank line.
  n = FormatHttpHeader({}, {}, buffer);
  EXPECT_EQ(std::string(buffer.data(), n), "\r\n\r\n");
}

TEST(FormatHttpHeader, RefusesWhatDoesNotFitAndWritesNothingPastTheBuffer) {
  const std::string_view request[] = {"GET", "/", "HTTP/1.0"};  // 18 bytes in all
  std::array<char, 20> buffer;
  buffer.fill('\x55');
  // The span is one byte too small for the 18, while the array behind it is longer, so buffer[17]
  // can be checked within bounds.
  EXPECT_EQ(FormatHttpHeader(request, {}, std::span<char>(buffer.data(), 17)), 0u);
  EXPECT_EQ(buffer[17], '\x55');
  EXPECT_EQ(FormatHttpHeader(request, {}, std::span<char>(buffer.data(), 18)), 18u);
  EXPECT_EQ(buffer[18], '\x55');
}

TEST(ReadHttpHeader, StopsExactlyAtTheBlankLine) {
  struct Case {
    const char* name;
    std::string header;
  };
  // The tails that steer the read sizes: lone CR, CR LF, CR LF CR, LF without CR.
  const Case cases[] = {
      {"shortest", "\r\n\r\n"},
      {"status line", "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n"},
      {"stray CR", "HTTP/1.1 200 OK\r\r\r\n\r\n"},
      {"bare LF lines", "HTTP/1.1 200 OK\n\n\r\n\r\n"},
      {"CR LF CR then text", "HTTP/1.1 200\r\n\rX\r\n\r\n"},
      {"one byte lines", "H\r\nX\r\nY\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes read too far cannot be put back, so the reader may ask for no more than the shortest
    // possible rest of the header: two bytes after CR LF, one after CR LF CR.
    const std::string script = c.header + "Z tunnel bytes";
    MemoryByteStream stream(AsBytes(script));
    std::vector<uint8_t> buffer(64);
    size_t read = 0;
    uint32_t budget_ms = 1000;
    ASSERT_TRUE(ReadHttpHeader(buffer, stream, &budget_ms, &read));
    EXPECT_EQ(read, c.header.size());
    EXPECT_EQ(stream.consumed(), c.header.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), c.header);
  }
}

TEST(ReadHttpHeader, FailsWhenTheHeaderOutgrowsTheBufferOrTheStreamEnds) {
  const std::string header = "HTTP/1.0 200 OK\r\n\r\n";  // 19 bytes
  struct Case {
    const char* name;
    std::string script;
    size_t capacity;
    bool ok;
  };
  const Case cases[] = {
      {"fits exactly", header, header.size(), true},
      {"one byte short", header, header.size() - 1, false},
      {"capacity below 4", "\r\n\r\n", 3, false},
      {"stream ends", "HTTP/1.0 200 OK\r\n", 64, false},
      {"no bytes", "", 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryByteStream stream(AsBytes(c.script));
    // One guard byte lies behind the capacity the reader is told about; it must survive the
    // failing cases too.
    std::vector<uint8_t> buffer(c.capacity + 1, 0x55);
    size_t read = 0;
    uint32_t budget_ms = 1000;
    EXPECT_EQ(
        ReadHttpHeader(std::span<uint8_t>(buffer.data(), c.capacity), stream, &budget_ms, &read),
        c.ok);
    EXPECT_LE(read, c.capacity);
    EXPECT_EQ(buffer[c.capacity], 0x55);
  }
}

TEST(HttpProxyStatusAnswer, ReadsTheCodeOnlyFromTheResponseItself) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;  // of the response; the rest lies beyond it
    int answer;
  };
  // The code fills bytes 10 to 12, after the nine of "HTTP/1.0 ". With a length of 11 its last
  // digit still lies in memory, but outside the span, so the answer must be a failure and not 200.
  const Case cases[] = {
      {"200", "HTTP/1.0 200", 12, kProxyConnected},
      {"407", "HTTP/1.1 407", 12, kProxyNeedsCredentials},
      {"mixed case", "hTtP/1.1 407 x", 14, kProxyNeedsCredentials},
      {"401", "HTTP/1.0 401", 12, kProxyFailed},
      {"code beyond an 11-byte response", "HTTP/1.0 200", 11, kProxyFailed},
      {"no blank before the code", "HTTP/1.0x200", 12, kProxyFailed},
      {"not HTTP", "HTTPS1.0 200", 12, kProxyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HttpProxyStatusAnswer(AsBytes(c.bytes).first(c.length)), c.answer);
  }
}

}  // namespace
}  // namespace morvelta
