#pragma once

// The conversion between what the store keeps (registry type + bytes) and the kinds a
// caller reads or writes (number, text, wide text, raw bytes).

#include <cstdint>
#include <vector>

#include "platform/registry/reg_key.h"

namespace morvelta {

// Values larger than this are refused on read; no setting comes near it, and a hostile
// file must not make a reader allocate without bound.
constexpr int kMaxValueBytes = 16 * 1024 * 1024;

// Delivers `value` in `kind` into buffer[0..size): the bytes delivered (> 0), 0 on
// failure, or minus the needed size when the buffer is too small (the buffer is then
// untouched). A null buffer counts as size 0, except that a raw copy with a big enough
// size answers 0.
int ReadValueAs(const kx::RegValue& value, int kind, void* buffer, int size);

// Asks ReadValueAs for the needed size, allocates it and reads. On success `out` holds
// the allocation and the result is ReadValueAs's; on failure 0 and `out` is emptied.
// For a text read as a number the result is the text's size while `out` holds 4 bytes.
int ReadValueAlloc(const kx::RegValue& value, int kind, std::vector<uint8_t>* out);

// The stored form of data[0..size) written in `kind`; false when the kind cannot take it.
bool EncodeValue(const void* data, int size, int kind, uint32_t* type, std::vector<uint8_t>* bytes);

}  // namespace morvelta
