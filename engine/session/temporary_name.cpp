#include "engine/session/temporary_name.h"

#include "engine/session/session_constants.h"

namespace morvelta {

std::string MakeTemporaryName(kx::Random& random) {
  // One uniform draw over all nine-digit strings; leading zeros fall away in the decimal text.
  const uint32_t value = random.NextBelow(kTemporaryNameValues);
  return std::string(kTemporaryNamePrefix) + ":" + std::to_string(value);
}

bool IsTemporaryName(std::string_view name) {
  return name.substr(0, kTemporaryNamePrefixChars) == kTemporaryNamePrefix;
}

}  // namespace morvelta
