// Feeds arbitrary bytes to MessageContainer::Deserialize. A refused input must leave the old entry
// in place; an accepted one must survive Serialize and Deserialize unchanged, and every getter
// must stay inside the container.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/message/message_container.h"

namespace {

// Touches every entry through the iterator and the typed lookup, so that a getter pointing past
// the list shows under the sanitizers.
size_t TouchEverything(morvelta::MessageContainer& container) {
  size_t sum = 0;
  container.Rewind();
  while (container.Next()) {
    const char* name = container.CurrentName();
    if (name == nullptr) __builtin_trap();
    sum += strlen(name);
    if (const char* text = container.CurrentString()) sum += strlen(text);
    uint32_t length = 0;
    if (const uint8_t* data = container.CurrentBinary(length)) {
      for (uint32_t i = 0; i < length; ++i) sum += data[i];
    }
    int32_t value = 0;
    if (container.CurrentInt(value)) sum += static_cast<uint32_t>(value);
    if (const char* text = container.GetString(name)) sum += strlen(text);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvelta::MessageContainer container;
  container.AddInt("kept", 42);
  if (!container.Deserialize(std::span<const uint8_t>(data, size))) {
    int32_t value = 0;
    if (container.Count() != 1 || !container.GetInt("kept", value) || value != 42) {
      __builtin_trap();
    }
    return 0;
  }
  volatile size_t sink = TouchEverything(container);
  (void)sink;

  std::vector<uint8_t> wire;
  if (!container.Serialize(wire)) __builtin_trap();
  morvelta::MessageContainer again;
  if (!again.Deserialize(wire)) __builtin_trap();
  const auto before = container.RawEntries();
  const auto after = again.RawEntries();
  if (again.Count() != container.Count() || before.size() != after.size() ||
      (before.size() != 0 && std::memcmp(before.data(), after.data(), before.size()) != 0)) {
    __builtin_trap();
  }
  return 0;
}
