// Secrets kept sealed under the current user's key.

#include <cstring>
#include <optional>
#include <string>

#include "engine/core/config/config_key.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

// Passwords and keys are short; anything longer is not one of ours.
constexpr size_t kMaxProtectedTextBytes = 64 * 1024;

}  // namespace

// The result counts the closing NUL: for a text of 3 bytes, a 4-byte buffer gives 4, while a null
// or 3-byte buffer gives -4 and stays untouched. A closed key, an unreadable value or a text of
// 65536 bytes or more gives 0.
int ConfigKey::GetProtectedText(const char* name, char* buffer, int size) const {
  if (!IsOpen()) return 0;
  std::optional<std::string> text =
      kx::ReadProtectedText(key_, name == nullptr ? "" : name, kx::TextProtector::ForCurrentUser());
  if (!text) return 0;
  int result = 0;
  if (text->size() < kMaxProtectedTextBytes) {
    const int needed = static_cast<int>(text->size()) + 1;
    if (buffer == nullptr || size < needed) {
      result = -needed;
    } else {
      std::memcpy(buffer, text->data(), text->size());
      buffer[text->size()] = '\0';
      result = needed;
    }
  }
  // The unsealed text is wiped after a size query or a refused length too, which is why the
  // branches above set the result instead of returning.
  kx::SecureZero(text->data(), text->size());
  return result;
}

bool ConfigKey::SetProtectedText(const char* name, const char* text) {
  if (!IsOpen() || key_.read_only() || text == nullptr) return false;
  return kx::WriteProtectedText(key_, name == nullptr ? "" : name, text,
                                kx::TextProtector::ForCurrentUser()) == kx::RegStatus::kOk;
}

}  // namespace morvelta
