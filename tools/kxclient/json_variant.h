#pragma once

// KXProcess values between JSON and kx::Variant: an integer is VT_I4, a string VT_BSTR, true and
// false VT_BOOL, an array a variant array of these, null VT_EMPTY. The string "@host" stands for
// the address of kxclient's window and "@render:<name>" for that of its render window of that
// name (VT_UINT_PTR; refused when no render windows are given). Errors throw CommandError.

#include <nlohmann/json.hpp>

#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"
#include "tools/kxclient/render_windows.h"

namespace kxclient {

using Json = nlohmann::ordered_json;

kx::Variant VariantFromJson(const Json& json, const KXWindow* host,
                            RenderWindows* renders = nullptr);

// The value as JSON: numbers, texts, booleans, null, arrays; pointer-sized values as hex text.
Json JsonFromVariant(const kx::Variant& value);

}  // namespace kxclient
