#pragma once

// Appends little-endian fields to a byte vector; the counterpart of BlobReader.

#include <cstdint>
#include <string_view>
#include <vector>

namespace morvelta::endpoint {

class BlobWriter {
 public:
  explicit BlobWriter(std::vector<uint8_t>* out) : out_(*out) {}

  void PutU8(uint8_t value) { out_.push_back(value); }
  void PutU16(uint16_t value);
  void PutU32(uint32_t value);
  void PutBytes(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
  // u8 length, characters, NUL. False (nothing written) for a text over 255 characters.
  bool PutText(std::string_view text);
  // Overwrites four bytes already written at `offset`.
  void PatchU32(size_t offset, uint32_t value);

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace morvelta::endpoint
