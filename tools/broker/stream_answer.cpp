/*
 * Converts the relay's reply mode and track table to and from control text, and keeps the answer
 * now in force. SetMode and SetTracks each replace one half under a lock. Get copies both halves
 * under it, so a reader between two calls can see a new mode with the old tracks.
 */
#include "tools/broker/stream_answer.h"

#include <charconv>
#include <vector>

namespace kxbroker {

std::optional<StreamReplyMode> ParseStreamReplyMode(std::string_view text) {
  if (text == "accept") return StreamReplyMode::kAccept;
  if (text == "refuse") return StreamReplyMode::kRefuse;
  if (text == "silent") return StreamReplyMode::kSilent;
  return std::nullopt;
}

const char* FormatStreamReplyMode(StreamReplyMode mode) {
  switch (mode) {
    case StreamReplyMode::kRefuse:
      return "refuse";
    case StreamReplyMode::kSilent:
      return "silent";
    case StreamReplyMode::kAccept:
      break;
  }
  return "accept";
}

std::optional<morvelta::TrackTable> ParseTrackList(std::string_view text) {
  if (text == "all") return morvelta::TrackTable::All();
  std::vector<uint8_t> tracks;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // An empty word fails, so "1,,2" and the trailing comma of "1,2," are refused. The range is
    // checked before the cast, which would turn 300 into 44.
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value > 255) {
      return std::nullopt;
    }
    tracks.push_back(static_cast<uint8_t>(value));
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and read the
    // same word for ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return morvelta::TrackTable::FromList(tracks);
}

std::string FormatTrackList(const morvelta::TrackTable& tracks) {
  if (tracks.IsAll()) return "all";
  if (tracks.IsEmpty()) return "none";
  std::string text;
  // An int, since a uint8_t cannot pass 255 and the loop would not end.
  for (int track = 1; track <= 255; ++track) {
    if (!tracks.Has(static_cast<uint8_t>(track))) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(track);
  }
  return text;
}

void StreamAnswers::SetMode(StreamReplyMode mode) {
  std::lock_guard lock(mutex_);
  answer_.mode = mode;
}

void StreamAnswers::SetTracks(const morvelta::TrackTable& tracks) {
  std::lock_guard lock(mutex_);
  answer_.tracks = tracks;
}

StreamAnswer StreamAnswers::Get() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

}  // namespace kxbroker
