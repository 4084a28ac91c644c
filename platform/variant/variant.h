#pragma once

// kx::Variant: the value of node requests (KXProcess) and node commands, the part of the OLE
// Automation VARIANT the system uses. Strings are UTF-8 (the system code page here). Arrays
// have one dimension, lower bound 0, and variant elements. Every address or handle travels as
// VT_INT_PTR or VT_UINT_PTR, which no conversion narrows to 32 bits.
//
// Scalars live inside the object; arrays of up to kVariantArrayBlockElements elements take a
// recycled block (variant_allocator.h). Neither allocates per request once running.
//
// Thread safety: a plain value. One object is used by one thread at a time.

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/variant/variant_allocator.h"
#include "platform/variant/variant_types.h"

namespace kx {

class Variant;

// The elements of a VT_ARRAY | VT_VARIANT value; index 0 is the lower bound.
using VariantArray = std::vector<Variant, VariantAllocator<Variant>>;

class Variant {
 public:
  Variant() noexcept = default;  // VT_EMPTY
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  // The source is left VT_EMPTY.
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() = default;

  static Variant I1(int8_t v) { return Variant(VT_I1, Signed(v)); }
  static Variant UI1(uint8_t v) { return Variant(VT_UI1, Unsigned(v)); }
  static Variant I2(int16_t v) { return Variant(VT_I2, Signed(v)); }
  static Variant UI2(uint16_t v) { return Variant(VT_UI2, Unsigned(v)); }
  static Variant I4(int32_t v) { return Variant(VT_I4, Signed(v)); }
  static Variant UI4(uint32_t v) { return Variant(VT_UI4, Unsigned(v)); }
  static Variant I8(int64_t v) { return Variant(VT_I8, Signed(v)); }
  static Variant Int(int32_t v) { return Variant(VT_INT, Signed(v)); }
  static Variant UInt(uint32_t v) { return Variant(VT_UINT, Unsigned(v)); }
  static Variant IntPtr(intptr_t v) { return Variant(VT_INT_PTR, Signed(v)); }
  static Variant UIntPtr(uintptr_t v) { return Variant(VT_UINT_PTR, Unsigned(v)); }
  static Variant R8(double v) { return Variant(VT_R8, Payload(v)); }
  // Stored as VARIANT_TRUE (-1) or VARIANT_FALSE (0).
  static Variant Bool(bool v) { return Variant(VT_BOOL, Signed(v ? VARIANT_TRUE : VARIANT_FALSE)); }
  static Variant Bstr(std::string_view text);
  static Variant Bstr(std::string&& text);
  static Variant Bstr(const char* text) { return Bstr(std::string_view(text)); }
  static Variant Array(std::initializer_list<Variant> elements);
  static Variant Array(VariantArray elements);
  // `count` VT_EMPTY elements.
  static Variant ArrayOfSize(std::size_t count);
  // VT_INT_PTR holding the address.
  static Variant FromPointer(const void* p);

  uint16_t type() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  // The check engine commands and the program make before reading a list or record.
  bool IsArrayOfVariants() const { return vt_ == kVtArrayOfVariants; }

  // Typed getters: the payload when type() is that kind. Any other kind is a caller's bug
  // (asserted in debug builds) and reads as zero or empty.
  int8_t i1() const { return static_cast<int8_t>(SignedIf(VT_I1)); }
  uint8_t ui1() const { return static_cast<uint8_t>(UnsignedIf(VT_UI1)); }
  int16_t i2() const { return static_cast<int16_t>(SignedIf(VT_I2)); }
  uint16_t ui2() const { return static_cast<uint16_t>(UnsignedIf(VT_UI2)); }
  int32_t i4() const { return static_cast<int32_t>(SignedIf(VT_I4)); }
  uint32_t ui4() const { return static_cast<uint32_t>(UnsignedIf(VT_UI4)); }
  int64_t i8() const { return SignedIf(VT_I8); }
  int32_t int_val() const { return static_cast<int32_t>(SignedIf(VT_INT)); }
  uint32_t uint_val() const { return static_cast<uint32_t>(UnsignedIf(VT_UINT)); }
  intptr_t int_ptr() const { return static_cast<intptr_t>(SignedIf(VT_INT_PTR)); }
  uintptr_t uint_ptr() const { return static_cast<uintptr_t>(UnsignedIf(VT_UINT_PTR)); }
  double r8() const;
  // VARIANT_TRUE or VARIANT_FALSE.
  int16_t bool_val() const { return static_cast<int16_t>(SignedIf(VT_BOOL)); }
  const std::string& bstr() const;
  const VariantArray& array() const;
  // Null unless IsArrayOfVariants(); lets a command rewrite the elements in place.
  VariantArray* mutable_array();

  // Setters change the type.
  void SetI1(int8_t v) { Set(VT_I1, Signed(v)); }
  void SetUI1(uint8_t v) { Set(VT_UI1, Unsigned(v)); }
  void SetI2(int16_t v) { Set(VT_I2, Signed(v)); }
  void SetUI2(uint16_t v) { Set(VT_UI2, Unsigned(v)); }
  void SetI4(int32_t v) { Set(VT_I4, Signed(v)); }
  void SetUI4(uint32_t v) { Set(VT_UI4, Unsigned(v)); }
  void SetI8(int64_t v) { Set(VT_I8, Signed(v)); }
  void SetInt(int32_t v) { Set(VT_INT, Signed(v)); }
  void SetUInt(uint32_t v) { Set(VT_UINT, Unsigned(v)); }
  void SetIntPtr(intptr_t v) { Set(VT_INT_PTR, Signed(v)); }
  void SetUIntPtr(uintptr_t v) { Set(VT_UINT_PTR, Unsigned(v)); }
  void SetR8(double v) { Set(VT_R8, Payload(v)); }
  void SetBool(bool v) { Set(VT_BOOL, Signed(v ? VARIANT_TRUE : VARIANT_FALSE)); }
  void SetBstr(std::string_view text);
  void SetBstr(std::string&& text);
  void SetBstr(const char* text) { SetBstr(std::string_view(text)); }
  void SetArray(VariantArray elements);
  void SetPointer(const void* p);
  // Back to VT_EMPTY.
  void Clear() noexcept;

  // VariantChangeType(VT_I4): integers copied exactly, out of range fails; BOOL gives 0 or
  // -1; BSTR is decimal with an optional sign and surrounding blanks (space, tab), no hex;
  // R8 rounds half to even; EMPTY gives 0; NaN, infinities and arrays fail. `out` is
  // written only on success.
  bool ToInt32(int32_t* out) const;
  // The same rules with the target's range; BOOL true gives 0xFFFFFFFF (VARIANT_TRUE's bits).
  bool ToUInt32(uint32_t* out) const;
  bool ToInt64(int64_t* out) const;
  bool ToIntPtr(intptr_t* out) const;
  // VariantChangeType(VT_BSTR) with no flags: integers in decimal, BOOL as "-1" or "0", R8 as
  // the shortest text that reads back to the same double, EMPTY as "". Arrays fail.
  bool ToString(std::string* out) const;

  // How engine commands read an integer argument: I1, UI1, I2, UI2, I4, UI4, INT, UINT and
  // BOOL only (UI4 and UINT keep their 32 bits). Text, R8, 64-bit and pointer kinds fail.
  bool ReadInteger(int32_t* out) const;
  // How engine commands read an address or handle: INT_PTR and UINT_PTR (all bits), I8, and
  // I4 / INT / UI4 / UINT for null and other small values that older callers send.
  bool ReadAddress(intptr_t* out) const;
  // The address ReadAddress() finds, or null.
  void* ToPointer() const;

  // "I4(5)", "BSTR(\"abc\")", "ARRAY[I4(1), UI1(2)]": for logs and test failure messages.
  std::string ToDebugString() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  // Signed kinds (and BOOL) keep int64_t, unsigned kinds uint64_t.
  using Payload =
      std::variant<std::monostate, int64_t, uint64_t, double, std::string, VariantArray>;

  static Payload Signed(int64_t v) { return Payload(std::in_place_type<int64_t>, v); }
  static Payload Unsigned(uint64_t v) { return Payload(std::in_place_type<uint64_t>, v); }

  Variant(uint16_t vt, Payload&& payload) noexcept : vt_(vt), payload_(std::move(payload)) {}
  void Set(uint16_t vt, Payload&& payload) noexcept;
  int64_t SignedIf(uint16_t vt) const;
  uint64_t UnsignedIf(uint16_t vt) const;

  uint16_t vt_ = VT_EMPTY;
  Payload payload_;
};

// The kind's name without "VT_" ("I4", "BSTR", "ARRAY"); "?" for codes outside the subset.
std::string_view VartypeName(uint16_t vt);

// GoogleTest prints variants with this.
void PrintTo(const Variant& v, std::ostream* os);

}  // namespace kx
