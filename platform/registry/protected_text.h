#pragma once

// Per-user protection of stored secrets (proxy passwords, the endpoint key): libsodium
// secretbox under a random 32-byte key kept in a file only the user can read. A sealed
// value is REG_BINARY "KXP1" || nonce[24] || secretbox(text). A plain REG_SZ stored by an
// older version still reads; anything that fails to open reads as missing, never as
// garbage.
//
// Thread safety: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_key.h"

namespace kx {

class TextProtector {
 public:
  // $MORVELTA_KEY_FILE, else $XDG_CONFIG_HOME/morvelta/user.key (~/.config when unset),
  // read at every call so a changed environment takes effect.
  static std::string DefaultKeyPath();

  // A protector on DefaultKeyPath().
  static TextProtector ForCurrentUser();

  explicit TextProtector(std::string key_path);

  // Creates the key file (mode 0600, its folder 0700) when it is missing; a lost creation
  // race reads the winner's key. Empty on failure.
  std::vector<uint8_t> Seal(std::string_view plain) const;
  // Never creates the key file. nullopt for anything that is not a sealed value under
  // this key.
  std::optional<std::string> Unseal(std::span<const uint8_t> sealed) const;

  const std::string& key_path() const { return key_path_; }

 private:
  std::string key_path_;
};

// REG_SZ: the legacy plain text as stored. REG_BINARY with the seal: the text. Anything
// else, a missing value or a seal that does not open: nullopt.
std::optional<std::string> ReadProtectedText(const RegKey& key, std::string_view name,
                                             const TextProtector& protector);
// Always writes the sealed form (so a legacy plain value is replaced at its next write).
RegStatus WriteProtectedText(RegKey& key, std::string_view name, std::string_view text,
                             const TextProtector& protector);

// Overwrites memory that held a secret in a way the compiler cannot drop.
void SecureZero(void* data, size_t size);

}  // namespace kx
