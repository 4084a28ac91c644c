/*
 * Turns a stored registry value into the kind a caller asks for, and caller data back into a
 * registry type and bytes. ReadValueAs chooses by stored type first and requested kind second,
 * then hands over to a helper that applies the size rules. ReadValueAlloc runs it twice, once to
 * learn the size and once to fill a buffer of that size. EncodeValue goes the other way and drops
 * the NUL of a text, which the read helpers add again.
 */
#include "engine/core/config/value_conversion.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/config/config_key.h"
#include "engine/core/config/wide_text.h"
#include "platform/registry/reg_number.h"

namespace morvelta {
namespace {

constexpr int kNumberBytes = 4;

// The stored text up to its first NUL (the store keeps REG_SZ without one, but a
// foreign file may hold anything).
std::string_view StoredText(const kx::RegValue& value) {
  // The view points into value.data, so it must not outlive the value.
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Shifting fixes the stored byte order whatever the host uses: 0x12345678 becomes 78 56 34 12.
void StoreLe32(int32_t v, uint8_t* p) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// Delivers `bytes` as they are; `size_t` sizes are bounded by kMaxValueBytes already.
int CopyOut(const void* bytes, int needed, void* buffer, int size) {
  // This test comes before the null test, so a null buffer with size 0 learns the needed size. An
  // empty value needs 0 bytes and answers 0, the same as a failure.
  if (needed > size) return -needed;
  if (buffer == nullptr) return 0;
  if (needed > 0) std::memcpy(buffer, bytes, static_cast<size_t>(needed));
  return needed;
}

// A stored text is a raw copy (a null buffer that is big enough answers 0); a number
// turned into text is not (a null buffer always learns the size).
int TextAsText(std::string_view text, void* buffer, int size, bool raw_copy) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (needed > size || (buffer == nullptr && !raw_copy)) return -needed;
  if (buffer == nullptr) return 0;
  // An empty stored text has no bytes at all (a null data pointer).
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  return needed;
}

// A stored text read as a number; the size it reports is the text's.
int TextAsNumber(const kx::RegValue& value, std::string_view text, void* buffer, int size) {
  // The size asked for is 4, but success reports the text's length with its NUL: "32768" puts 4
  // bytes in the buffer and returns 6. The result is therefore no count of the bytes written.
  if (buffer == nullptr || size < kNumberBytes) return -kNumberBytes;
  int32_t number = 0;
  if (!kx::ReadRegNumber(value, &number)) return 0;
  std::memcpy(buffer, &number, sizeof number);
  return static_cast<int>(text.size()) + 1;
}

int TextAsWide(std::string_view text, void* buffer, int size) {
  const std::u16string wide = WideFromUtf8(text);
  const size_t needed_bytes = 2 * (wide.size() + 1);
  // Widening doubles ASCII text, so a stored text within the limit can exceed it here; 8 MiB of
  // ASCII already answers 0. The check also makes the cast to int below fit.
  if (needed_bytes > static_cast<size_t>(kMaxValueBytes)) return 0;
  const int needed = static_cast<int>(needed_bytes);
  if (buffer == nullptr || needed > size) return -needed;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The extra pass at i == wide.size() writes the closing NUL. Writing single bytes gives
  // little-endian units and puts no alignment demand on the buffer.
  for (size_t i = 0; i <= wide.size(); ++i) {
    const char16_t unit = i < wide.size() ? wide[i] : u'\0';
    out[2 * i] = static_cast<uint8_t>(unit);
    out[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
  }
  return needed;
}

int NumberAsText(const kx::RegValue& value, void* buffer, int size) {
  int32_t number = 0;
  if (!kx::ReadRegNumber(value, &number)) return 0;
  const std::string text = std::to_string(number);
  return TextAsText(text, buffer, size, /*raw_copy=*/false);
}

}  // namespace

int ReadValueAs(const kx::RegValue& value, int kind, void* buffer, int size) {
  // The upper bound keeps the int casts and the +1 for a NUL in the helpers from overflowing.
  if (size < 0 || value.data.size() > static_cast<size_t>(kMaxValueBytes)) return 0;
  const int stored = static_cast<int>(value.data.size());
  switch (value.type) {
    case kx::kRegSz:
    case kx::kRegExpandSz: {
      const std::string_view text = StoredText(value);
      switch (kind) {
        case ConfigKey::kNumber:
          // Only REG_SZ is parsed as a number; a REG_EXPAND_SZ answers 0 even when it holds
          // digits.
          return value.type == kx::kRegSz ? TextAsNumber(value, text, buffer, size) : 0;
        case ConfigKey::kText:
        case ConfigKey::kRaw:
          return TextAsText(text, buffer, size, /*raw_copy=*/true);
        case ConfigKey::kWide:
          return TextAsWide(text, buffer, size);
      }
      return 0;
    }
    case kx::kRegBinary:
      if (kind == ConfigKey::kNumber || kind == ConfigKey::kRaw) {
        // A binary read as a number keeps its stored length: 8 stored bytes with a 4-byte buffer
        // answer -8.
        return CopyOut(value.data.data(), stored, buffer, size);
      }
      return 0;
    case kx::kRegDword:
      // Only a 4-byte DWORD is decoded into a host integer. A raw read, or a DWORD of another
      // length, gets the stored bytes unchanged.
      if (kind == ConfigKey::kNumber && value.data.size() == kNumberBytes) {
        int32_t number = 0;
        kx::ReadRegNumber(value, &number);
        return CopyOut(&number, kNumberBytes, buffer, size);
      }
      if (kind == ConfigKey::kNumber || kind == ConfigKey::kRaw) {
        return CopyOut(value.data.data(), stored, buffer, size);
      }
      if (kind == ConfigKey::kText) return NumberAsText(value, buffer, size);
      return 0;
    default:
      return 0;
  }
}

int ReadValueAlloc(const kx::RegValue& value, int kind, std::vector<uint8_t>* out) {
  out->clear();
  const int probe = ReadValueAs(value, kind, nullptr, 0);
  // A needed size comes back negative, so 0 here means a failed conversion or an empty value, and
  // both leave out empty.
  if (probe >= 0) return 0;
  out->resize(static_cast<size_t>(-probe));
  const int result = ReadValueAs(value, kind, out->data(), -probe);
  if (result <= 0) {
    out->clear();
    return 0;
  }
  return result;
}

bool EncodeValue(const void* data, int size, int kind, uint32_t* type,
                 std::vector<uint8_t>* bytes) {
  // An empty text must be passed with a size of at least 1, since size 0 is refused before the
  // kind is looked at.
  if (data == nullptr || size <= 0) return false;
  switch (kind) {
    case ConfigKey::kNumber: {
      if (size != kNumberBytes) return false;
      int32_t number;
      std::memcpy(&number, data, sizeof number);
      bytes->resize(kNumberBytes);
      StoreLe32(number, bytes->data());
      *type = kx::kRegDword;
      return true;
    }
    case ConfigKey::kText: {
      // The size is recomputed from the text, as callers pass sizes loosely.
      const char* text = static_cast<const char*>(data);
      // The text must end in a NUL whatever size was passed, because strlen alone decides where it
      // stops.
      bytes->assign(text, text + std::strlen(text));
      *type = kx::kRegSz;
      return true;
    }
    case ConfigKey::kWide: {
      const uint8_t* raw = static_cast<const uint8_t*>(data);
      std::u16string wide;
      // The text ends at the first zero unit or at the size, whichever comes first. An odd last
      // byte is ignored: size 5 reads two units.
      for (int i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
        if (unit == u'\0') break;
        wide.push_back(unit);
      }
      const std::string utf8 = Utf8FromWide(wide);
      bytes->assign(utf8.begin(), utf8.end());
      *type = kx::kRegSz;
      return true;
    }
    case ConfigKey::kRaw: {
      const uint8_t* raw = static_cast<const uint8_t*>(data);
      bytes->assign(raw, raw + size);
      *type = kx::kRegBinary;
      return true;
    }
  }
  return false;
}

}  // namespace morvelta
