#pragma once

// The texts of chat messages: how long a text is in characters, and the clipping a text gets
// before it is sent. A character is one well-formed UTF-8 sequence; a byte that starts no
// well-formed sequence counts as one character of its own, so a damaged text is still
// measured and never cut inside a sequence.
//
// Threads: free functions without state.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelta {

// The bytes of the character at `pos` (1 for a byte that starts no well-formed sequence); 0 at
// or past the end.
std::size_t Utf8SequenceBytes(std::string_view text, std::size_t pos);

// The number of characters in `text`.
std::size_t ChatCharacterCount(std::string_view text);

// What goes on the wire for `text`: as it is up to kChatMaxSentChars characters, else its
// first kChatClippedChars characters and kChatClippedSuffix.
std::string ClipChatText(std::string_view text);

}  // namespace morvelta
