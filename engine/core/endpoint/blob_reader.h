#pragma once

// A bounds-checked little-endian reader over a blob from outside. Every read checks the
// remaining length first (no position arithmetic that could wrap); after one failed read
// every further read fails too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvelta::endpoint {

class BlobReader {
 public:
  explicit BlobReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

  bool ReadU8(uint8_t* out);
  bool ReadU16(uint16_t* out);
  bool ReadU32(uint32_t* out);
  // `size` bytes as a view into the blob.
  bool ReadBytes(size_t size, std::span<const uint8_t>* out);
  // A blob text: u8 length, that many characters, then a byte that must be 0. The text
  // ends at its first NUL, as a C string would.
  bool ReadText(std::string* out);

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace morvelta::endpoint
