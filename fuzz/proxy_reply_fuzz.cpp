// Feeds arbitrary proxy replies to the handshakes and the reply readers, in memory as a proxy
// would send them. The first byte picks the reader. Every answer must be one of the defined
// ones, no reader may take more than it asked for, and the header reader must stop exactly at
// the first blank line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/net/proxy/http_connect_handshake.h"
#include "engine/net/proxy/http_header.h"
#include "engine/net/proxy/memory_byte_stream.h"
#include "engine/net/proxy/proxy_constants.h"
#include "engine/net/proxy/socks4_handshake.h"
#include "engine/net/proxy/socks5_handshake.h"

namespace {

using namespace morvelta;

bool IsAnswer(int answer) {
  return answer == kProxyFailed || answer == kProxyConnected || answer == kProxyNeedsCredentials;
}

void CheckHeaderReader(std::span<const uint8_t> input, size_t capacity) {
  MemoryByteStream stream(input);
  std::vector<uint8_t> buffer(capacity);
  size_t read = 0;
  uint32_t budget_ms = 0;
  const bool ok = ReadHttpHeader(buffer, stream, &budget_ms, &read);
  if (read != stream.consumed() || read > capacity) __builtin_trap();
  if (!ok) return;
  // Complete exactly at the first CR LF CR LF.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), read);
  if (text.find("\r\n\r\n") != read - 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::span<const uint8_t> input(data + 1, size - 1);
  MemoryByteStream stream(input);
  uint32_t budget_ms = 0;
  switch (selector % 6) {
    case 0:
      CheckHeaderReader(input, kHttpHeaderBufferBytes);
      CheckHeaderReader(input, 4 + selector / 6);
      break;
    case 1: {
      Socks4Handshake(stream, 0x7F000001, 4443, &budget_ms);
      if (stream.consumed() > kSocks4ReplyBytes || stream.sent().size() != kSocks4RequestBytes) {
        __builtin_trap();
      }
      break;
    }
    case 2: {
      const int answer = ReadSocks5ConnectReply(stream, &budget_ms);
      if (!IsAnswer(answer) || answer == kProxyNeedsCredentials ||
          stream.consumed() > 4 + 1 + 255 + 2) {
        __builtin_trap();
      }
      break;
    }
    case 3:
    case 4: {
      const bool with_user = selector % 6 == 4;
      const int answer = Socks5Handshake(stream, "target.example", 4443, with_user ? "user" : "",
                                         with_user ? "password" : "", &budget_ms);
      if (!IsAnswer(answer) || stream.sent().size() < 3) __builtin_trap();
      break;
    }
    case 5: {
      const int answer = HttpConnectHandshake(stream, "target.example", 4443,
                                              selector & 0x40 ? "user" : "", "pw", &budget_ms);
      if (!IsAnswer(answer) || stream.consumed() > kHttpHeaderBufferBytes) __builtin_trap();
      if (answer != kProxyFailed &&
          HttpProxyStatusAnswer(input.first(stream.consumed())) != answer) {
        __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
