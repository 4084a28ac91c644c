// Feeds arbitrary text to the test broker's directory-condition parser. An accepted condition
// came from a text of at most the bounded size, its prefix is never longer than that text, and
// it matches a value made of its own prefix.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/broker/directory_condition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<kxbroker::DirectoryCondition> condition =
      kxbroker::DirectoryCondition::Parse(text);
  if (!condition) return 0;
  if (size > kxbroker::DirectoryCondition::kMaxConditionBytes) __builtin_trap();
  if (condition->prefix().size() >= size) __builtin_trap();
  if (!condition->Matches(condition->prefix())) __builtin_trap();
  if (!condition->prefix().empty() && condition->Matches({})) __builtin_trap();
  return 0;
}
