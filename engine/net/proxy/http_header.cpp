/*
 * Writes an HTTP header into a fixed buffer and reads one from a stream. After each read the
 * reader looks at how much of the closing blank line the data already ends with, and asks only for
 * the remainder, until nothing is missing.
 */
#include "engine/net/proxy/http_header.h"

#include <cstring>

namespace morvelta {
namespace {

constexpr size_t kFirstReadBytes = 4;

// Appends text to a fixed buffer. The first piece that does not fit makes it fail for good, so a
// shorter piece cannot slip in after the gap and the result is 0 rather than a header with a part
// missing.
class LineWriter {
 public:
  explicit LineWriter(std::span<char> buffer) : buffer_(buffer) {}

  void Put(std::string_view text) {
    // used_ never passes the buffer's size, so this subtraction cannot wrap.
    if (!ok_ || text.size() > buffer_.size() - used_) {
      ok_ = false;
      return;
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Line(std::span<const std::string_view> words) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) Put(" ");
      Put(words[i]);
    }
    Put("\r\n");
  }
  size_t Result() const { return ok_ ? used_ : 0; }

 private:
  std::span<char> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

bool EndsWith(const uint8_t* data, size_t length, std::string_view tail) {
  return length >= tail.size() &&
         std::memcmp(data + length - tail.size(), tail.data(), tail.size()) == 0;
}

// Bytes that could at most complete CR LF CR LF after what has been read; 0 when complete.
size_t BytesToBlankLine(const uint8_t* data, size_t length) {
  // The longest ending is tested first: a complete header also ends in CR LF, and would otherwise
  // cost the tunnel two bytes.
  if (EndsWith(data, length, "\r\n\r\n")) return 0;
  if (EndsWith(data, length, "\r\n\r")) return 1;
  if (EndsWith(data, length, "\r\n")) return 2;
  if (EndsWith(data, length, "\r")) return 3;
  return 4;
}

}  // namespace

size_t FormatHttpHeader(std::span<const std::string_view> request_words,
                        std::span<const HttpHeaderWords> header_lines, std::span<char> buffer) {
  LineWriter writer(buffer);
  writer.Line(request_words);
  for (const HttpHeaderWords& line : header_lines) writer.Line(line);
  writer.Put("\r\n");
  return writer.Result();
}

bool ReadHttpHeader(std::span<uint8_t> buffer, ByteStream& stream, uint32_t* budget_ms,
                    size_t* bytes_read) {
  *bytes_read = 0;
  if (buffer.size() < kFirstReadBytes) return false;
  size_t want = kFirstReadBytes;
  while (want > 0) {
    // Checked before the read, so bytes that would not fit are left in the stream.
    if (want > buffer.size() - *bytes_read) return false;
    const int n =
        stream.ReceiveExact(buffer.data() + *bytes_read, static_cast<int>(want), budget_ms);
    if (n > 0) *bytes_read += static_cast<size_t>(n);
    if (n != static_cast<int>(want)) return false;
    // After "OK\r\n" two bytes are wanted; if they turn out to be "Da", the next read asks for
    // four.
    want = BytesToBlankLine(buffer.data(), *bytes_read);
  }
  return true;
}

}  // namespace morvelta
