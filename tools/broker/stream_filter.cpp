/*
 * Builds a filter from key=value words and tests stream links against it. Parse fills one optional
 * field per key and gives up at the first word it cannot use. Matches passes over unset fields and
 * needs all the others to be equal.
 */
#include "tools/broker/stream_filter.h"

#include <charconv>

#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

// Takes the whole text or fails: "12x", an empty text and a value above `max` are refused, and
// `out` then stays as it was.
template <typename T>
bool ParseNumber(std::string_view text, T max, T& out) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::optional<StreamFilter> StreamFilter::Parse(std::span<const std::string_view> words) {
  StreamFilter filter;
  for (const std::string_view word : words) {
    // Only the first '=' splits the word; later ones belong to the value.
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = word.substr(0, equals);
    const std::optional<std::string> value = UnescapeWord(word.substr(equals + 1));
    if (!value) return std::nullopt;
    // A key given twice keeps its last value.
    if (key == "id") {
      uint64_t id = 0;
      if (!ParseNumber<uint64_t>(*value, UINT64_MAX, id)) return std::nullopt;
      filter.id = id;
    } else if (key == "kind") {
      uint8_t kind = 0;
      if (!ParseNumber<uint8_t>(*value, morvelta::kStreamHelloFromReceiver, kind)) {
        return std::nullopt;
      }
      filter.kind = kind;
    } else if (key == "conference") {
      // A text that decodes to empty is still a set field: it matches only a hello whose text is
      // empty.
      filter.conference = *value;
    } else if (key == "own") {
      filter.own_user = *value;
    } else if (key == "other") {
      filter.other_user = *value;
    } else if (key == "endpoint") {
      filter.endpoint = *value;
    } else {
      return std::nullopt;
    }
  }
  return filter;
}

bool StreamFilter::Matches(uint64_t link_id, const morvelta::StreamHello& hello) const {
  return (!id || *id == link_id) && (!kind || *kind == hello.kind) &&
         (!conference || *conference == hello.conference) &&
         (!own_user || *own_user == hello.own_user) &&
         (!other_user || *other_user == hello.other_user) &&
         (!endpoint || *endpoint == hello.own_endpoint);
}

}  // namespace kxbroker
