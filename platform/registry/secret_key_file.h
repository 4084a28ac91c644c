#pragma once

// The per-user 32-byte key behind protected texts, kept in a file only its owner can
// read. A file that is not exactly that (wrong size, readable by others, someone
// else's, a symbolic link) is never used and never replaced.

#include <array>
#include <cstdint>
#include <string>

namespace kx {

constexpr size_t kSecretKeyBytes = 32;

// Wipes itself when it goes.
struct SecretKey {
  SecretKey() = default;
  ~SecretKey();
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  std::array<uint8_t, kSecretKeyBytes> bytes{};
};

class SecretKeyFile {
 public:
  enum class ReadResult { kOk, kMissing, kUnusable };

  explicit SecretKeyFile(std::string path) : path_(std::move(path)) {}

  ReadResult Read(SecretKey* key) const;
  // Creates the file when missing: written to a temporary file in the same folder and
  // published with link(), so a reader never sees a half-written key and a lost race
  // reads the winner's key.
  bool ReadOrCreate(SecretKey* key) const;

 private:
  std::string path_;
};

}  // namespace kx
