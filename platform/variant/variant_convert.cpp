// The OLE Automation conversion rules (VariantChangeType) for the targets the system uses,
// and the narrower reads engine commands make of their arguments.

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/variant/variant.h"

namespace kx {

namespace {

// Wide enough for every source value (int64, uint64, rounded doubles up to the bound below)
// so that the range check is one comparison and nothing is truncated on the way.
using Wide = __int128;

// Doubles at or beyond this magnitude are out of every target's range; checked before the
// cast to Wide, which would overflow.
constexpr double kWideDoubleLimit = 0x1p100;
// Decimal text stops being read once its magnitude passes every target's range.
constexpr Wide kTextMagnitudeLimit = static_cast<Wide>(1) << 65;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal with an optional sign and surrounding blanks; nothing else may follow the digits.
bool ParseDecimal(std::string_view text, Wide* out) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  Wide magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kTextMagnitudeLimit) return false;
  }
  *out = negative ? -magnitude : magnitude;
  return true;
}

// Banker's rounding, as OLE rounds doubles to integers.
bool RoundHalfEven(double x, Wide* out) {
  if (!std::isfinite(x) || std::fabs(x) >= kWideDoubleLimit) return false;
  double whole = std::floor(x);
  double fraction = x - whole;  // exact: x and its floor are close
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  *out = static_cast<Wide>(whole);
  return true;
}

// The integer a value stands for under VariantChangeType to an integer kind.
bool IntegerOf(const Variant& v, Wide* out) {
  switch (v.type()) {
    case VT_EMPTY:
      *out = 0;
      return true;
    case VT_I1:
      *out = v.i1();
      return true;
    case VT_UI1:
      *out = v.ui1();
      return true;
    case VT_I2:
      *out = v.i2();
      return true;
    case VT_UI2:
      *out = v.ui2();
      return true;
    case VT_I4:
      *out = v.i4();
      return true;
    case VT_UI4:
      *out = v.ui4();
      return true;
    case VT_I8:
      *out = v.i8();
      return true;
    case VT_INT:
      *out = v.int_val();
      return true;
    case VT_UINT:
      *out = v.uint_val();
      return true;
    case VT_INT_PTR:
      *out = v.int_ptr();
      return true;
    case VT_UINT_PTR:
      *out = v.uint_ptr();
      return true;
    case VT_BOOL:
      *out = v.bool_val();
      return true;
    case VT_R8:
      return RoundHalfEven(v.r8(), out);
    case VT_BSTR:
      return ParseDecimal(v.bstr(), out);
    default:
      return false;  // arrays
  }
}

template <class T>
bool ToIntegerKind(const Variant& v, T* out) {
  Wide w = 0;
  if (!IntegerOf(v, &w)) return false;
  if (w < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      w > static_cast<Wide>(std::numeric_limits<T>::max())) {
    return false;
  }
  *out = static_cast<T>(w);
  return true;
}

template <class T>
std::string Decimal(T v) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace

bool Variant::ToInt32(int32_t* out) const { return ToIntegerKind(*this, out); }

bool Variant::ToUInt32(uint32_t* out) const {
  if (vt_ == VT_BOOL) {
    // OLE copies VARIANT_BOOL's bits into unsigned kinds.
    *out = bool_val() != VARIANT_FALSE ? 0xFFFFFFFFu : 0u;
    return true;
  }
  return ToIntegerKind(*this, out);
}

bool Variant::ToInt64(int64_t* out) const { return ToIntegerKind(*this, out); }

bool Variant::ToIntPtr(intptr_t* out) const { return ToIntegerKind(*this, out); }

bool Variant::ToString(std::string* out) const {
  switch (vt_) {
    case VT_EMPTY:
      out->clear();
      return true;
    case VT_BSTR:
      *out = bstr();
      return true;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_INT_PTR:
    case VT_BOOL:
      *out = Decimal(std::get<int64_t>(payload_));
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UINT_PTR:
      *out = Decimal(std::get<uint64_t>(payload_));
      return true;
    case VT_R8:
      *out = Decimal(r8());
      return true;
    default:
      return false;  // arrays
  }
}

bool Variant::ReadInteger(int32_t* out) const {
  switch (vt_) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_BOOL:
      *out = static_cast<int32_t>(std::get<int64_t>(payload_));
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
      // UI4 / UINT carry the same 32 bits as I4 / INT (the program's "Format" words).
      *out = static_cast<int32_t>(static_cast<uint32_t>(std::get<uint64_t>(payload_)));
      return true;
    default:
      return false;
  }
}

bool Variant::ReadAddress(intptr_t* out) const {
  switch (vt_) {
    case VT_INT_PTR:
      *out = int_ptr();
      return true;
    case VT_UINT_PTR:
      *out = static_cast<intptr_t>(uint_ptr());
      return true;
    case VT_I8:
      return ToIntegerKind(*this, out);
    case VT_I4:
    case VT_INT:
      *out = static_cast<intptr_t>(std::get<int64_t>(payload_));
      return true;
    case VT_UI4:
    case VT_UINT:
      *out = static_cast<intptr_t>(std::get<uint64_t>(payload_));
      return true;
    default:
      return false;
  }
}

void* Variant::ToPointer() const {
  intptr_t address = 0;
  return ReadAddress(&address) ? reinterpret_cast<void*>(address) : nullptr;
}

}  // namespace kx
