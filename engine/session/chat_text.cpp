/*
 * Walks chat text as UTF-8 to count its characters and to clip a long one without splitting a
 * character. Both walks advance by Utf8SequenceBytes, which answers 1 for a malformed byte, so
 * they keep moving and count alike.
 */
#include "engine/session/chat_text.h"

#include <cstdint>

#include "engine/session/session_constants.h"

namespace morvelta {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8SequenceBytes(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // For example, E0 80 80 is overlong: 80 lies below A0, so each of its bytes counts as a
    // character.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (text.size() - pos < length) return 1;
  if (at(1) < low || at(1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(at(i))) return 1;
  }
  return length;
}

std::size_t ChatCharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += Utf8SequenceBytes(text, pos)) ++count;
  return count;
}

std::string ClipChatText(std::string_view text) {
  std::size_t count = 0;
  std::size_t clip_at = text.size();
  for (std::size_t pos = 0; pos < text.size(); pos += Utf8SequenceBytes(text, pos)) {
    // The cut is only noted here; it is used once the text proves longer than kChatMaxSentChars. A
    // text of exactly that many characters is returned whole.
    if (count == kChatClippedChars) clip_at = pos;
    if (++count > kChatMaxSentChars) {
      std::string clipped(text.substr(0, clip_at));
      clipped += kChatClippedSuffix;
      return clipped;
    }
  }
  return std::string(text);
}

}  // namespace morvelta
