/*
 * Hashes the first line of an id file with a fixed key by HMAC-SHA256, then takes the MD5 of the
 * result's hex text. The path is chosen first, the file is read into a bounded buffer, and the
 * text is hashed last. An unreadable file counts as empty text, which yields the hash of a
 * fallback text, so callers see no error.
 */
#include "engine/session/machine_identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "engine/core/util/md5.h"
#include "engine/session/session_constants.h"
#include "platform/sys/unique_fd.h"

namespace morvelta {
namespace {

std::string Md5HexOf(const char* text) {
  std::array<char, kMd5HexBytes> hex{};
  Md5Hex(text, hex.data(), static_cast<int>(hex.size()));
  return std::string(hex.data());
}

// The result points into `text`. " ab12 \r\nxyz" gives "ab12"; a blank first line gives an empty
// view, whatever follows it.
std::string_view FirstLineTrimmed(std::string_view text) {
  const std::size_t end_of_line = text.find_first_of("\r\n");
  if (end_of_line != std::string_view::npos) text = text.substr(0, end_of_line);
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string MachineIdentityOf(std::string_view machine_id_file_text) {
  const std::string_view id = FirstLineTrimmed(machine_id_file_text);
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (id.empty() || sodium_init() < 0) return Md5HexOf(kIdentityFallbackText);

  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  // The key goes in without its closing NUL. Changing the key or any hashing step would give every
  // machine with an id a new identity.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(kIdentityKeyText),
                              sizeof kIdentityKeyText - 1);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(id.data()),
                                id.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);

  std::array<char, crypto_auth_hmacsha256_BYTES * 2 + 1> mac_hex{};
  sodium_bin2hex(mac_hex.data(), mac_hex.size(), mac.data(), mac.size());
  // The MD5 covers the 64 hex digits, since the raw bytes could hold a NUL and end the C string
  // early.
  std::string identity = Md5HexOf(mac_hex.data());
  sodium_memzero(mac.data(), mac.size());
  sodium_memzero(mac_hex.data(), mac_hex.size());
  return identity;
}

std::string MachineIdentityFromFile(const char* path) {
  std::array<char, kMaxMachineIdBytes> buffer{};
  std::size_t used = 0;
  if (path != nullptr && path[0] != '\0') {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
    const kx::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // read may return fewer bytes than asked for, hence the loop. Bytes that arrived before an
    // error are still used.
    while (fd.valid() && used < buffer.size()) {
      const ssize_t got = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      used += static_cast<std::size_t>(got);
    }
  }
  std::string identity = MachineIdentityOf(std::string_view(buffer.data(), used));
  sodium_memzero(buffer.data(), buffer.size());
  return identity;
}

std::string BuildMachineIdentity() {
  const char* path = std::getenv(kMachineIdFileVariable);
  if (path == nullptr || path[0] == '\0') path = kMachineIdPath;
  return MachineIdentityFromFile(path);
}

}  // namespace morvelta
