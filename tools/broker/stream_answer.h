#pragma once

// How the stream relay answers a "_KX_STREAMS_" hello: accept (the reply's byte 0 set and the
// broker's tracks), refuse (byte 0 clear, the same tracks) or not at all (the connection is
// held open without a word until the client gives up). A client needs tracks 1, 2 and 255 in
// the reply to send audio, video and its keep-alives; a narrower table is allowed so that a
// test can show what a client does with it.
//
// Threads: StreamAnswer is a value; StreamAnswers may be used from any thread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/net/handshake/track_table.h"

namespace kxbroker {

enum class StreamReplyMode { kAccept, kRefuse, kSilent };

struct StreamAnswer {
  StreamReplyMode mode = StreamReplyMode::kAccept;
  morvelta::TrackTable tracks = morvelta::TrackTable::All();
};

// "accept", "refuse" or "silent".
std::optional<StreamReplyMode> ParseStreamReplyMode(std::string_view text);
const char* FormatStreamReplyMode(StreamReplyMode mode);
// "all", or a list of distinct tracks 1..255 separated by commas ("1,2,255").
std::optional<morvelta::TrackTable> ParseTrackList(std::string_view text);
// "all", a list as ParseTrackList reads it, or "none".
std::string FormatTrackList(const morvelta::TrackTable& tracks);

class StreamAnswers {
 public:
  explicit StreamAnswers(const StreamAnswer& initial = {}) : answer_(initial) {}
  void SetMode(StreamReplyMode mode);
  void SetTracks(const morvelta::TrackTable& tracks);
  StreamAnswer Get() const;

 private:
  mutable std::mutex mutex_;
  StreamAnswer answer_;
};

}  // namespace kxbroker
