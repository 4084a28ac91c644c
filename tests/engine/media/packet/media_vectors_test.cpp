// The golden vectors of the independent reference script, both ways: our readers must find the
// reference's fields in its bytes, and our writers must produce its bytes from those fields.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/piece_trailer.h"
#include "engine/media/packet/split_frame.h"
#include "engine/media/packet/video_frame_prefix.h"
#include "engine/net/stream/stream_frame_header.h"
#include "tests/engine/media/packet/media_vector_file.h"

namespace morvelta {
namespace {

using testing::LoadMediaVectors;
using testing::MediaVector;

// The tests below loop over what was loaded, so with no vectors they would pass without checking
// anything. These minimums turn a missing or misnamed set into a failure.
TEST(MediaVectors, AllKindsArePresent) {
  EXPECT_GE(LoadMediaVectors("stream_frame").size(), 10u);
  EXPECT_GE(LoadMediaVectors("video_frame").size(), 4u);
  EXPECT_GE(LoadMediaVectors("piece").size(), 5u);
  EXPECT_GE(LoadMediaVectors("split").size(), 8u);
}

TEST(MediaVectors, KeepAliveIsTheAgreedBytes) {
  const std::vector<uint8_t> agreed = {0x00, 0x00, 0x63, 0x00, 0x00, 0x00, 0x01, 0xac};
  StreamFrameHeader header;
  // An empty payload makes the header a keep-alive. Clock 99 appears in the agreed bytes as 0x63
  // and track 1 as 0x01.
  ASSERT_TRUE(StreamFrameHeader::ForPayload({}, 99, 1, header));
  std::vector<uint8_t> bytes;
  ByteWriter writer(bytes);
  ASSERT_TRUE(WriteStreamFrameHeader(header, writer));
  EXPECT_EQ(bytes, agreed);
  for (const MediaVector& v : LoadMediaVectors("stream_frame")) {
    if (v.name == "keep_alive_agreed") {
      EXPECT_EQ(v.Bytes("hex"), agreed);
    }
  }
}

TEST(MediaVectors, StreamFramesBothWays) {
  for (const MediaVector& v : LoadMediaVectors("stream_frame")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> bytes = v.Bytes("hex");
    ByteReader reader(bytes);
    StreamFrameHeader read;
    // A refused header must leave the reader where it was, at position 0. The remaining fields are
    // not looked up, since a vector that lacked one would count as a failure.
    if (v.Number("valid") == 0) {
      EXPECT_FALSE(ReadStreamFrameHeader(reader, read));
      EXPECT_EQ(reader.Position(), 0u);
      continue;
    }
    ASSERT_TRUE(ReadStreamFrameHeader(reader, read));
    EXPECT_EQ(read.payload_length, v.Number("length"));
    EXPECT_EQ(read.clock_ms, v.Number("clock_ms"));
    EXPECT_EQ(read.track, v.Number("track"));
    EXPECT_EQ(read.checksum, v.Number("checksum"));
    EXPECT_EQ(read.IsKeepAlive(), v.Number("length") == 0);
    const std::vector<uint8_t> payload = v.Bytes("payload");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kStreamFrameHeaderBytes, bytes.end()), payload);
    // Reading succeeds even when the checksum is wrong. Matches is the separate step that compares
    // it with the payload, so a caller has to ask for it.
    EXPECT_EQ(read.Matches(payload), v.Number("checksum_ok") == 1);

    StreamFrameHeader built;
    // ForPayload works out length and checksum itself; only clock and track come from the vector.
    ASSERT_TRUE(StreamFrameHeader::ForPayload(payload, static_cast<uint32_t>(v.Number("clock_ms")),
                                              static_cast<uint8_t>(v.Number("track")), built));
    // This holds in both directions: a vector marked as wrong must really differ from the computed
    // checksum, or it would test nothing.
    EXPECT_EQ(StreamFrameChecksum(payload) == v.Number("checksum"), v.Number("checksum_ok") == 1);
    // A wrong checksum is written as given, so the whole vector can be rebuilt either way.
    built.checksum = static_cast<uint8_t>(v.Number("checksum"));
    std::vector<uint8_t> written;
    ByteWriter writer(written);
    ASSERT_TRUE(WriteStreamFrameHeader(built, writer));
    writer.WriteBytes(payload);
    EXPECT_EQ(written, bytes);
  }
}

TEST(MediaVectors, VideoFramesBothWays) {
  for (const MediaVector& v : LoadMediaVectors("video_frame")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> bytes = v.Bytes("hex");
    const std::vector<uint8_t> compressed = v.Bytes("compressed");
    ByteReader reader(bytes);
    VideoFramePrefix read;
    ASSERT_TRUE(ReadVideoFramePrefix(reader, read));
    EXPECT_EQ(read.key, v.Number("key") == 1);
    EXPECT_EQ(read.interval_ms, v.Number("interval_ms"));
    std::span<const uint8_t> rest;
    // Reading the prefix has moved the reader past it, so what remains is exactly the compressed
    // frame.
    ASSERT_TRUE(reader.ReadBytes(reader.Remaining(), rest));
    EXPECT_EQ(std::vector<uint8_t>(rest.begin(), rest.end()), compressed);
    // Starting at 99 shows that the reader sets the kind, as long as no vector uses that number.
    uint8_t kind = 99;
    // The kind comes from the compressed bytes themselves, not from the prefix, so it is checked
    // apart from the key flag.
    ASSERT_TRUE(ReadCompressedFrameKind(rest, kind));
    EXPECT_EQ(kind, v.Number("frame_kind"));

    std::vector<uint8_t> written;
    ByteWriter writer(written);
    ASSERT_TRUE(WriteVideoFramePrefix(
        {v.Number("key") == 1, static_cast<uint32_t>(v.Number("interval_ms"))}, writer));
    writer.WriteBytes(compressed);
    EXPECT_EQ(written, bytes);
  }
}

TEST(MediaVectors, PiecesBothWays) {
  for (const MediaVector& v : LoadMediaVectors("piece")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> bytes = v.Bytes("hex");
    PieceTrailer read;
    // The reader gets the whole piece and finds the trailer at its end.
    ASSERT_TRUE(ReadPieceTrailer(bytes, read));
    EXPECT_EQ(read.still_to_come, v.Number("still"));
    EXPECT_EQ(read.pieces_minus_one, v.Number("last_index"));
    EXPECT_EQ(read.frame_number, v.Number("number"));
    EXPECT_EQ(read.IsFirst(), v.Number("first") == 1);

    // The writer appends to what the vector already holds, so starting from the data puts the
    // trailer behind it. The trailer written is the one just read, which is why its fields are
    // first checked against the reference one by one.
    std::vector<uint8_t> written = v.Bytes("data");
    ByteWriter writer(written);
    ASSERT_TRUE(WritePieceTrailer(read, writer));
    EXPECT_EQ(written, bytes);
  }
}

TEST(MediaVectors, SplitsMatchTheReference) {
  for (const MediaVector& v : LoadMediaVectors("split")) {
    SCOPED_TRACE(v.name);
    const size_t fragment = v.Number("fragment_bytes");
    const size_t free_slots = v.Number("free_slots");
    const auto number = static_cast<uint8_t>(v.Number("number"));
    std::vector<std::vector<uint8_t>> pieces;
    if (v.Number("valid") == 0) {
      // An invalid vector gives only a length, so the frame is filled with an arbitrary byte.
      const std::vector<uint8_t> frame(v.Number("length"), 0x5a);
      // Any status other than kOk will do, but no pieces may be left behind: a refused split must
      // not hand out part of a frame.
      EXPECT_NE(SplitFrame(frame, fragment, free_slots, number, pieces), SplitStatus::kOk);
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    const std::vector<uint8_t> frame = v.Bytes("frame");
    // Checks the vector itself first, so that a damaged frame field is not mistaken for a
    // splitting error.
    ASSERT_EQ(frame.size(), v.Number("length"));
    ASSERT_EQ(SplitFrame(frame, fragment, free_slots, number, pieces), SplitStatus::kOk);
    EXPECT_EQ(pieces.size(), v.Number("count"));
    // AllBytes keeps the order of the lines in the file, so this compares the order of the pieces
    // as well as their bytes and trailers.
    EXPECT_EQ(pieces, v.AllBytes("piece"));
  }
}

}  // namespace
}  // namespace morvelta
