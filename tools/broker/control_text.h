#pragma once

// The words of the control protocol. A command or answer is one line of words separated by
// single blanks. A word carries any bytes: '%' followed by two hex digits stands for a byte,
// and every byte outside the printable ASCII range, the blank, '%' and '=' is written that way;
// the word "-" alone is the empty text. Byte strings (envelopes, bodies) travel as hex.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxbroker {

std::string EscapeWord(std::string_view text);
// Nullopt for a malformed escape.
std::optional<std::string> UnescapeWord(std::string_view word);

std::string ToHex(const std::vector<uint8_t>& bytes);
// Nullopt for an odd length or a character that is no hex digit.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex);

// The words of one line (runs of blanks count as one separator).
std::vector<std::string_view> SplitWords(std::string_view line);

}  // namespace kxbroker
