// The capability blobs of the reference script: what Parse keeps of each, the formats it
// negotiates against the own record, and (for records a reader keeps whole) the bytes built back
// from the fields.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/session/client_caps.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta {
namespace {

using test::ReadFields;
using test::ReadHexFile;
using test::SessionVectorDir;
using test::ToHex;

// One blob of the reference script. The name is the stem of its files: ".hex" holds the bytes,
// ".caps" the expected reading, and ".entries" the list it is built from, which is opened only for
// blobs that are kept whole.
struct Vector {
  const char* name;
  // Parse keeps every entry as it came, so building from the entries gives the same bytes.
  bool kept_whole;
};

// The two entries marked false still go through Parse and the ".caps" comparison; only the
// byte-for-byte rebuild leaves them out.
constexpr Vector kVectors[] = {
    {"own_caps_audio_send_7", true}, {"own_caps_audio_send_1", true},
    {"own_caps_no_format", true},    {"peer_caps_short_format", true},
    {"peer_caps_lying_size", false}, {"peer_caps_huge_format", false},
};

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a failure
// the caller still gets a record, holding whatever Parse left in it.
ClientCaps ParseVector(const std::string& name) {
  ClientCaps caps;
  const std::vector<uint8_t> blob = ReadHexFile(SessionVectorDir() + name + ".hex");
  EXPECT_FALSE(blob.empty()) << name;
  EXPECT_TRUE(caps.Parse(blob)) << name;
  return caps;
}

// The order of the seven fields is that of the "media_format", "incoming" and "outgoing" rows in
// the ".caps" files, so neither can change without the other.
std::string FormatFields(const MediaFormat& f) {
  std::ostringstream out;
  out << f.record_bytes << ' ' << f.video_height << ' ' << f.video_width << ' ' << f.video_fourcc
      << ' ' << f.audio_rate_hz << ' ' << f.audio_tag << ' ' << f.audio_block_bytes;
  return out.str();
}

// Skips field 0, the row's label: {"fields", "3", "1"} gives "3 1", and a row with nothing but its
// label gives an empty string.
std::string Joined(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 1; i < fields.size(); ++i) out += (i > 1 ? " " : "") + fields[i];
  return out;
}

// The count goes first, so an empty list reads "0" and the list {5, 7} reads "2 5 7".
template <class T>
std::string CountAndList(const std::vector<T>& list) {
  std::string out = std::to_string(list.size());
  for (const T value : list) out += " " + std::to_string(value);
  return out;
}

// The record an entry list describes, through the setters.
ClientCaps FromEntries(const std::string& path) {
  ClientCaps caps;
  for (const std::vector<std::string>& entry : ReadFields(path)) {
    EXPECT_EQ(entry.size(), 3u);
    // The expectation above only records the failure; without this the indexing below would run
    // past a short row.
    if (entry.size() != 3) continue;
    // Entry names are written in hex in the file, so they are decoded before they are compared.
    const std::vector<uint8_t> name_bytes = test::FromHex(entry[1]);
    const std::string name(name_bytes.begin(), name_bytes.end());
    if (entry[0] == "int") {
      const int32_t value = static_cast<int32_t>(std::stol(entry[2]));
      // A name that none of these lines knows sets nothing and fails nothing here; noticing the
      // difference is left to the caller's comparison of the bytes.
      if (name == "StrmDirC") caps.set_stream_direction(value);
      if (name == "VideoRcv") caps.set_video_receive(value);
      if (name == "VideoSnd") caps.set_video_send(value);
      if (name == "AudioRcv") caps.set_audio_receive(value);
      if (name == "AudioSnd") caps.set_audio_send(value);
      if (name == "BandWRcv") caps.set_bandwidth_kbps(value);
      continue;
    }
    const std::vector<uint8_t> bytes = test::DashOrHexBytes(entry[2]);
    if (name == "MediaFmt") caps.SetMediaFormatBytes(bytes);
    if (name == "AudioCdc") {
      std::vector<uint16_t> tags;
      // Two bytes per tag, low byte first: 11 01 gives 0x0111. Testing i + 1 against the size
      // drops an odd last byte and also holds for an empty value.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        tags.push_back(bytes[i] | bytes[i + 1] << 8);
      caps.SetAudioCodecs(tags);
    }
    if (name == "VideoCdc") {
      std::vector<uint32_t> fourccs;
      // Four bytes per code, low byte first, so the characters "xc02" (78 63 30 32) give
      // 0x32306378. The top byte is widened to unsigned before the shift, since a value of 0x80 or
      // more would not fit a signed int.
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        fourccs.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                          static_cast<uint32_t>(bytes[i + 3]) << 24);
      }
      caps.SetVideoCodecs(fourccs);
    }
  }
  return caps;
}

TEST(ClientCapsVectors, ParseKeepsWhatTheReferenceKeeps) {
  ASSERT_FALSE(SessionVectorDir().empty()) << "source tree unknown";
  // The own side of both negotiations below, the same for every vector, including the round in
  // which it meets itself.
  const ClientCaps own = ParseVector("own_caps_audio_send_7");
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const std::string base = SessionVectorDir() + vector.name;
    const ClientCaps caps = ParseVector(vector.name);
    const auto rows = ReadFields(base + ".caps");
    // One row for each of the seven kinds handled below. This is fatal because a missing file
    // would otherwise give no rows, and the loop would pass without checking anything.
    ASSERT_EQ(rows.size(), 7u) << "missing or malformed " << base << ".caps";
    for (const std::vector<std::string>& row : rows) {
      const std::string& what = row[0];
      SCOPED_TRACE(what);
      if (what == "fields") {
        EXPECT_EQ(Joined(row), std::to_string(caps.stream_direction()) + " " +
                                   std::to_string(caps.video_receive()) + " " +
                                   std::to_string(caps.video_send()) + " " +
                                   std::to_string(caps.audio_receive()) + " " +
                                   std::to_string(caps.audio_send()) + " " +
                                   std::to_string(caps.bandwidth_kbps()));
      } else if (what == "media_fmt") {
        // A record without format bytes is written as "-" in the file.
        EXPECT_EQ(row[1],
                  caps.media_format_bytes().empty() ? "-" : ToHex(caps.media_format_bytes()));
      } else if (what == "audio_codecs") {
        EXPECT_EQ(Joined(row), CountAndList(caps.audio_codecs()));
      } else if (what == "video_codecs") {
        EXPECT_EQ(Joined(row), CountAndList(caps.video_codecs()));
      } else if (what == "media_format") {
        EXPECT_EQ(Joined(row), FormatFields(caps.MediaFormatOf()));
      } else if (what == "incoming") {
        // Negotiate is not treated as symmetric: "incoming" passes the own record first,
        // "outgoing" passes it second. Swapping the arguments would check each row against the
        // other direction.
        EXPECT_EQ(Joined(row), FormatFields(ClientCaps::Negotiate(own, caps)));
      } else if (what == "outgoing") {
        EXPECT_EQ(Joined(row), FormatFields(ClientCaps::Negotiate(caps, own)));
      } else {
        ADD_FAILURE() << "unknown line";
      }
    }
  }
}

TEST(ClientCapsVectors, RecordsBuiltFromTheirFieldsGiveTheReferenceBytes) {
  ASSERT_FALSE(SessionVectorDir().empty()) << "source tree unknown";
  for (const Vector& vector : kVectors) {
    if (!vector.kept_whole) continue;
    SCOPED_TRACE(vector.name);
    const std::string base = SessionVectorDir() + vector.name;
    const std::string hex = ToHex(ReadHexFile(base + ".hex"));
    std::vector<uint8_t> out;
    // Two routes must lead to the same bytes: the setters fed from the entry list here, and Parse
    // followed by Serialize below. The vector is reused, so the second comparison also needs
    // Serialize to replace its old contents.
    ASSERT_TRUE(FromEntries(base + ".entries").Serialize(out));
    EXPECT_EQ(ToHex(out), hex);
    ASSERT_TRUE(ParseVector(vector.name).Serialize(out));
    EXPECT_EQ(ToHex(out), hex);
  }
}

// The engine's own record with the sender's default format, before and after it starts.
TEST(ClientCapsVectors, OwnRecordGivesTheReferenceBytes) {
  MediaFormat send;  // 320x240 "xc02", G.723.1 at 8000 Hz
  // Only the audio part is set; the picture size and the fourcc are the defaults of MediaFormat.
  send.SetAudio(8000, kAudioTagG7231, kNoAudioDuration);
  struct Case {
    const char* name;
    int32_t audio_send;
    bool with_format;
  };
  // The last two cases share their audio value and differ only in the format, so a mismatch in
  // just one of them points at the format entry.
  for (const Case c : {Case{"own_caps_audio_send_7", ClientCaps::kAudioSendOneToOne, true},
                       Case{"own_caps_audio_send_1", ClientCaps::kAudioSendJoin, true},
                       Case{"own_caps_no_format", ClientCaps::kAudioSendJoin, false}}) {
    SCOPED_TRACE(c.name);
    // A fresh record each round, so that a format set in one case cannot reach the case that has
    // none.
    ClientCaps own;
    own.ResetOwn(512);
    own.set_audio_send(c.audio_send);
    if (c.with_format) own.SetMediaFormat(send);
    std::vector<uint8_t> out;
    ASSERT_TRUE(own.Serialize(out));
    EXPECT_EQ(ToHex(out), ToHex(ReadHexFile(SessionVectorDir() + c.name + ".hex")));
  }
}

}  // namespace
}  // namespace morvelta
