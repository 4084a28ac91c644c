/*
 * Keeps a value as a type tag (vt_) beside a std::variant payload, and changes the two together so
 * that the tag tells which slot is filled. The typed readers r8(), bstr(), array(), SignedIf() and
 * UnsignedIf() assert on a wrong tag; with asserts compiled out, a payload of another kind reads
 * as zero or as a shared empty object. Moves leave their source VT_EMPTY. The debug text is built
 * from the tag's name and the value, going down into nested arrays.
 */
#include "platform/variant/variant.h"

#include <cassert>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <utility>

namespace kx {

// Addresses and handles keep every bit in the 64-bit payload slots.
static_assert(sizeof(intptr_t) <= sizeof(int64_t) && sizeof(uintptr_t) <= sizeof(uint64_t));

namespace {

// Debug text is for people: long texts and arrays are cut.
constexpr std::size_t kDebugTextChars = 64;
constexpr std::size_t kDebugArrayElements = 8;

// bstr() returns a reference, so its fallback must be an object that outlives the call.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}

const VariantArray& EmptyArray() {
  static const VariantArray empty;
  return empty;
}

}  // namespace

Variant::Variant(const Variant& other) : vt_(other.vt_), payload_(other.payload_) {}

Variant& Variant::operator=(const Variant& other) {
  // Through a copy, so that `v = v.array()[0]` does not read an element it has just freed.
  if (this != &other) *this = Variant(other);
  return *this;
}

// A moved-from std::variant keeps its alternative, so without the Clear() the source would still
// carry its old tag over a hollowed-out string or array.
Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), payload_(std::move(other.payload_)) {
  other.Clear();
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // The source may be an element of this value's own array: take it out first.
    uint16_t vt = other.vt_;
    Payload payload(std::move(other.payload_));
    // This must come before Set(): Set() frees the array held here, and if other is one of its
    // elements, other is gone afterwards.
    other.Clear();
    Set(vt, std::move(payload));
  }
  return *this;
}

Variant Variant::Bstr(std::string_view text) {
  return Variant(VT_BSTR, Payload(std::in_place_type<std::string>, text));
}

Variant Variant::Bstr(std::string&& text) {
  return Variant(VT_BSTR, Payload(std::in_place_type<std::string>, std::move(text)));
}

Variant Variant::Array(std::initializer_list<Variant> elements) {
  return Variant(kVtArrayOfVariants, Payload(std::in_place_type<VariantArray>, elements));
}

Variant Variant::Array(VariantArray elements) {
  return Variant(kVtArrayOfVariants,
                 Payload(std::in_place_type<VariantArray>, std::move(elements)));
}

Variant Variant::ArrayOfSize(std::size_t count) {
  return Variant(kVtArrayOfVariants, Payload(std::in_place_type<VariantArray>, count));
}

Variant Variant::FromPointer(const void* p) { return IntPtr(reinterpret_cast<intptr_t>(p)); }

double Variant::r8() const {
  assert(vt_ == VT_R8);
  const double* v = std::get_if<double>(&payload_);
  // Both the slot and the tag must match, so a double stored under another tag reads as 0.0.
  return v != nullptr && vt_ == VT_R8 ? *v : 0.0;
}

const std::string& Variant::bstr() const {
  assert(vt_ == VT_BSTR);
  const std::string* v = std::get_if<std::string>(&payload_);
  return v != nullptr ? *v : EmptyString();
}

const VariantArray& Variant::array() const {
  assert(IsArrayOfVariants());
  const VariantArray* v = std::get_if<VariantArray>(&payload_);
  return v != nullptr ? *v : EmptyArray();
}

// Null when the payload is not an array. Unlike array() it does not assert, so it can be called on
// a value of any type.
VariantArray* Variant::mutable_array() { return std::get_if<VariantArray>(&payload_); }

void Variant::SetBstr(std::string_view text) {
  if (std::string* s = std::get_if<std::string>(&payload_)) {
    s->assign(text);  // keeps the string's buffer
  } else {
    payload_.emplace<std::string>(text);
  }
  vt_ = VT_BSTR;
}

void Variant::SetBstr(std::string&& text) {
  Set(VT_BSTR, Payload(std::in_place_type<std::string>, std::move(text)));
}

void Variant::SetArray(VariantArray elements) {
  Set(kVtArrayOfVariants, Payload(std::in_place_type<VariantArray>, std::move(elements)));
}

void Variant::SetPointer(const void* p) { SetIntPtr(reinterpret_cast<intptr_t>(p)); }

void Variant::Clear() noexcept {
  // Emplacing monostate destroys the held string or array at once. With the tag reset too, two
  // cleared values compare equal.
  payload_.emplace<std::monostate>();
  vt_ = VT_EMPTY;
}

// The old payload is destroyed by the assignment, so callers pass one that stands on its own, not
// a part of this value.
void Variant::Set(uint16_t vt, Payload&& payload) noexcept {
  payload_ = std::move(payload);
  vt_ = vt;
}

// The int64_t slot does not tell which signed type was stored, so the tag is compared as well: a
// VT_I4 value asked for as VT_I8 gives 0, not its number.
int64_t Variant::SignedIf(uint16_t vt) const {
  assert(vt_ == vt);
  const int64_t* v = std::get_if<int64_t>(&payload_);
  return v != nullptr && vt_ == vt ? *v : 0;
}

uint64_t Variant::UnsignedIf(uint16_t vt) const {
  assert(vt_ == vt);
  const uint64_t* v = std::get_if<uint64_t>(&payload_);
  return v != nullptr && vt_ == vt ? *v : 0;
}

bool operator==(const Variant& a, const Variant& b) {
  // The tag counts: 5 as VT_I4 is not equal to 5 as VT_I8. A VT_R8 holding NaN is unequal even to
  // itself.
  return a.vt_ == b.vt_ && a.payload_ == b.payload_;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view VartypeName(uint16_t vt) {
  switch (vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I2:
      return "I2";
    case VT_I4:
      return "I4";
    case VT_R8:
      return "R8";
    case VT_BSTR:
      return "BSTR";
    case VT_BOOL:
      return "BOOL";
    case VT_VARIANT:
      return "VARIANT";
    case VT_I1:
      return "I1";
    case VT_UI1:
      return "UI1";
    case VT_UI2:
      return "UI2";
    case VT_UI4:
      return "UI4";
    case VT_I8:
      return "I8";
    case VT_INT:
      return "INT";
    case VT_UINT:
      return "UINT";
    case VT_INT_PTR:
      return "INT_PTR";
    case VT_UINT_PTR:
      return "UINT_PTR";
    case kVtArrayOfVariants:
      return "ARRAY";
    default:
      return "?";
  }
}

std::string Variant::ToDebugString() const {
  std::string out(VartypeName(vt_));
  switch (vt_) {
    case VT_EMPTY:
      return out;
    case VT_INT_PTR:
    case VT_UINT_PTR: {
      // Addresses read best in hex.
      intptr_t address = 0;
      ReadAddress(&address);
      // The longest text is "(0x", 16 hex digits, ")" and the terminating zero, 21 bytes in all.
      char buf[24];
      std::snprintf(buf, sizeof buf, "(0x%jx)",
                    static_cast<uintmax_t>(static_cast<uintptr_t>(address)));
      return out + buf;
    }
    case VT_BSTR: {
      const std::string& s = bstr();
      out += "(\"";
      out.append(s, 0, kDebugTextChars);
      // 64 chars are shown whole; of 65 the first 64 are shown, with the dots after the closing
      // quote so that they do not read as part of the text.
      out += s.size() > kDebugTextChars ? "\"...)" : "\")";
      return out;
    }
    case kVtArrayOfVariants: {
      const VariantArray& elements = array();
      out += '[';
      for (std::size_t i = 0; i < elements.size(); ++i) {
        // Eight elements print in full; a ninth brings the loop here and stands for all the rest.
        // Each nested array is cut by its own count.
        if (i == kDebugArrayElements) {
          out += ", ...";
          break;
        }
        if (i != 0) out += ", ";
        out += elements[i].ToDebugString();
      }
      out += ']';
      return out;
    }
    default: {
      std::string text;
      // When ToString() answers false, the type name alone is the result.
      if (ToString(&text)) out += '(' + text + ')';
      return out;
    }
  }
}

void PrintTo(const Variant& v, std::ostream* os) { *os << v.ToDebugString(); }

}  // namespace kx
