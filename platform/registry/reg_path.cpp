/*
 * Cuts a key path into views of the caller's string, which must outlive them, and counts
 * characters in UTF-8 text.
 */
#include "platform/registry/reg_path.h"

#include "platform/registry/reg_key.h"

namespace kx {

size_t Utf8CharCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx; C3 A9 therefore counts as one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* components) {
  components->clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    // For "a\" the second part is empty, which is how a trailing separator reaches the validity
    // check.
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!RegKey::IsValidComponent(part)) return false;
    components->push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace kx
