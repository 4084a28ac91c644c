#pragma once

namespace morvelta {

// Two absent texts are equal, one absent text is not; else ASCII case-insensitive.
bool StringsEqualNoCase(const char* a, const char* b);

}  // namespace morvelta
