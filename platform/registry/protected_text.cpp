/*
 * Encrypts texts with libsodium's secretbox under a key from a per-user file, and decrypts them
 * again. Seal writes magic, nonce and ciphertext into one buffer, and Unseal checks and splits
 * that same layout. ReadProtectedText and WriteProtectedText connect this to registry values:
 * writing always seals, while reading also accepts a plain string.
 */
#include "platform/registry/protected_text.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "platform/registry/private_dir.h"
#include "platform/registry/secret_key_file.h"

namespace kx {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'X', 'P', '1'};
constexpr size_t kMagicBytes = sizeof kMagic;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kHeaderBytes = kMagicBytes + kNonceBytes;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;
// Stored values and key files depend on these sizes, so a library with different ones stops the
// build.
static_assert(kNonceBytes == 24 && kSecretKeyBytes == crypto_secretbox_KEYBYTES);

bool SodiumReady() {
  // Thread-safe once; sodium_init() answers 1 when already done.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

void SecureZero(void* data, size_t size) { sodium_memzero(data, size); }

std::string TextProtector::DefaultKeyPath() {
  // A variable set to an empty string counts as unset.
  if (const char* path = std::getenv("MORVELTA_KEY_FILE"); path != nullptr && path[0] != '\0') {
    return path;
  }
  return ConfigHome() + "/morvelta/user.key";
}

TextProtector TextProtector::ForCurrentUser() { return TextProtector(DefaultKeyPath()); }

TextProtector::TextProtector(std::string key_path) : key_path_(std::move(key_path)) {}

std::vector<uint8_t> TextProtector::Seal(std::string_view plain) const {
  if (!SodiumReady()) return {};
  SecretKey key;
  if (!SecretKeyFile(key_path_).ReadOrCreate(&key)) return {};
  // The header takes 4 + 24 = 28 bytes and the MAC 16, so a 5-byte text seals to 49 bytes. Even an
  // empty text gives 44, which lets callers take an empty result as failure.
  std::vector<uint8_t> sealed(kHeaderBytes + kMacBytes + plain.size());
  std::copy(std::begin(kMagic), std::end(kMagic), sealed.begin());
  uint8_t* nonce = sealed.data() + kMagicBytes;
  // Each seal needs a fresh nonce, because secretbox loses its protection when one repeats under
  // the same key. Sealing the same text twice therefore gives different bytes.
  randombytes_buf(nonce, kNonceBytes);
  if (crypto_secretbox_easy(sealed.data() + kHeaderBytes,
                            reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nonce,
                            key.bytes.data()) != 0) {
    return {};
  }
  return sealed;
}

std::optional<std::string> TextProtector::Unseal(std::span<const uint8_t> sealed) const {
  // The size test must come first: it keeps the magic comparison inside the data and the
  // subtractions below from wrapping around.
  if (sealed.size() < kHeaderBytes + kMacBytes ||
      !std::equal(std::begin(kMagic), std::end(kMagic), sealed.begin()) || !SodiumReady()) {
    return std::nullopt;
  }
  SecretKey key;
  if (SecretKeyFile(key_path_).Read(&key) != SecretKeyFile::ReadResult::kOk) return std::nullopt;
  const uint8_t* nonce = sealed.data() + kMagicBytes;
  const size_t cipher_bytes = sealed.size() - kHeaderBytes;
  std::string plain(cipher_bytes - kMacBytes, '\0');
  // This verifies the MAC as well, so a wrong key or a changed byte ends in nullopt.
  if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(plain.data()),
                                 sealed.data() + kHeaderBytes, cipher_bytes, nonce,
                                 key.bytes.data()) != 0) {
    sodium_memzero(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

std::optional<std::string> ReadProtectedText(const RegKey& key, std::string_view name,
                                             const TextProtector& protector) {
  RegValue value;
  if (key.QueryValue(name, &value) != RegStatus::kOk) return std::nullopt;
  std::optional<std::string> text;
  if (value.type == kRegSz) {
    text.emplace(value.data.begin(), value.data.end());
  } else if (value.type == kRegBinary) {
    text = protector.Unseal(value.data);
  }
  // For a REG_SZ value this buffer held the plain text, so it is wiped once the copy is made.
  sodium_memzero(value.data.data(), value.data.size());
  return text;
}

RegStatus WriteProtectedText(RegKey& key, std::string_view name, std::string_view text,
                             const TextProtector& protector) {
  if (!key.IsOpen()) return RegStatus::kNotFound;
  // Refuse before Seal, which may create the key file.
  if (key.read_only() || !key.file()->writable()) return RegStatus::kAccessDenied;
  const std::vector<uint8_t> sealed = protector.Seal(text);
  if (sealed.empty()) return RegStatus::kIoError;
  return key.SetValue(name, kRegBinary, sealed);
}

}  // namespace kx
