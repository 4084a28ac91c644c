/*
 * Converts command values from JSON to kx::Variant and engine results back to JSON. Convert walks
 * nested arrays recursively and throws CommandError at the first element it cannot represent, so
 * no partly converted value gets out. The way back accepts more types than the way in and is not
 * its exact inverse: an address made from a token returns as hex text, which would be read as a
 * plain string.
 */
#include "tools/kxclient/json_variant.h"

#include <cstdio>
#include <limits>

#include "tools/kxclient/command_error.h"

namespace kxclient {
namespace {

constexpr char kHostToken[] = "@host";
constexpr char kRenderPrefix[] = "@render:";
// Arrays inside arrays: far more than any command takes, far less than the stack allows.
constexpr int kMaxDepth = 16;

std::string HexAddress(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

kx::Variant Convert(const Json& json, const KXWindow* host, RenderWindows* renders, int depth) {
  switch (json.type()) {
    case Json::value_t::null:
      return kx::Variant();
    case Json::value_t::boolean:
      return kx::Variant::Bool(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // Checked as unsigned first, because get<int64_t> would wrap a huge value:
      // 18446744073709551615 would become -1 and pass the signed check below.
      if (json.is_number_unsigned() &&
          json.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        throw CommandError("integer outside 32 bits: " + json.dump());
      }
      const int64_t value = json.get<int64_t>();
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        throw CommandError("integer outside 32 bits: " + json.dump());
      }
      return kx::Variant::I4(static_cast<int32_t>(value));
    }
    case Json::value_t::string: {
      const std::string& text = json.get_ref<const std::string&>();
      // Only the whole text counts as the token; "@hosts" goes on as an ordinary string.
      if (text == kHostToken) return kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(host));
      if (text.rfind(kRenderPrefix, 0) == 0) {
        if (renders == nullptr) throw CommandError("no render windows here: " + text);
        // The array's size includes its NUL, hence the -1. From "@render:left:320x240" this leaves
        // "left:320x240", whose size part Find parses; Find creates the window on first use.
        const std::string_view name = std::string_view(text).substr(sizeof kRenderPrefix - 1);
        return kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(renders->Find(name)));
      }
      return kx::Variant::Bstr(text);
    }
    case Json::value_t::array: {
      // The outermost array has depth 0, so 16 levels pass and a 17th is refused, even an empty
      // one.
      if (depth >= kMaxDepth) throw CommandError("arrays nested too deep");
      kx::VariantArray elements;
      for (const Json& element : json)
        elements.push_back(Convert(element, host, renders, depth + 1));
      return kx::Variant::Array(std::move(elements));
    }
    default:
      // Objects and floating-point numbers end here, so 1.0 is refused although it is whole.
      throw CommandError("no value kind for " + json.dump());
  }
}

}  // namespace

kx::Variant VariantFromJson(const Json& json, const KXWindow* host, RenderWindows* renders) {
  return Convert(json, host, renders, 0);
}

Json JsonFromVariant(const kx::Variant& value) {
  switch (value.type()) {
    case kx::VT_EMPTY:
      return nullptr;
    case kx::VT_I1:
      return value.i1();
    case kx::VT_UI1:
      return value.ui1();
    case kx::VT_I2:
      return value.i2();
    case kx::VT_UI2:
      return value.ui2();
    case kx::VT_I4:
      return value.i4();
    case kx::VT_UI4:
      return value.ui4();
    case kx::VT_I8:
      return value.i8();
    case kx::VT_INT:
      return value.int_val();
    case kx::VT_UINT:
      return value.uint_val();
    case kx::VT_INT_PTR:
      // The cast shows a negative value as its bit pattern, so -1 becomes all f digits.
      return HexAddress(static_cast<uintptr_t>(value.int_ptr()));
    case kx::VT_UINT_PTR:
      return HexAddress(value.uint_ptr());
    case kx::VT_R8:
      return value.r8();
    case kx::VT_BOOL:
      return value.bool_val() != kx::VARIANT_FALSE;
    case kx::VT_BSTR:
      return value.bstr();
    default:
      break;
  }
  if (value.IsArrayOfVariants()) {
    Json elements = Json::array();
    for (const kx::Variant& element : value.array()) elements.push_back(JsonFromVariant(element));
    return elements;
  }
  // A type without a JSON form becomes descriptive text instead of an error, so the command's line
  // still gets printed.
  return value.ToDebugString();
}

}  // namespace kxclient
