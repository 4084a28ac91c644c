// Boundaries of the small packet codecs that the golden vectors do not reach: writes into a
// buffer one byte short, short reads, and the control packet kinds.

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/control_packet.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"
#include "engine/media/packet/video_frame_prefix.h"
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta {
namespace {

constexpr uint8_t kCanary = 0x55;

// Each writer runs twice on the same buffer: first with one byte too few, where it must fail
// without storing part of its value, then with exactly its size, where it must succeed and use
// every byte.
TEST(MediaPacketCodec, WritersFailWholeIntoABufferOneByteShort) {
  struct Case {
    const char* name;
    size_t bytes;
    // A plain function pointer is enough here because the lambdas below capture nothing.
    bool (*write)(ByteWriter&);
  };
  const Case cases[] = {
      {"stream frame header", kStreamFrameHeaderBytes,
       [](ByteWriter& w) {
         return WriteStreamFrameHeader({100, 0x12345678, kPacketVideo, 9}, w);
       }},
      {"video frame prefix", kVideoFramePrefixBytes,
       [](ByteWriter& w) {
         return WriteVideoFramePrefix({true, 999}, w);
       }},
      {"piece trailer", kPieceTrailerBytes,
       [](ByteWriter& w) {
         return WritePieceTrailer({1, 2, 3}, w);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(c.bytes, kCanary);
    ByteWriter short_writer{std::span(buffer).first(c.bytes - 1)};
    EXPECT_FALSE(c.write(short_writer));
    // The whole vector is compared, not just the span the writer got, so a partial write and a
    // write past the span's end both show up as a changed 0x55.
    EXPECT_EQ(buffer, std::vector<uint8_t>(c.bytes, kCanary));
    ByteWriter exact(std::span<uint8_t>{buffer});
    EXPECT_TRUE(c.write(exact));
    EXPECT_EQ(exact.Written(), c.bytes);
  }
}

TEST(MediaPacketCodec, WritersRefuseValuesOutsideTheFormat) {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  // A payload length of 65501 is too long, and 1001 is refused as an interval where the test above
  // has 999 accepted. A refused value may not leave bytes behind, hence the check that the vector
  // is still empty.
  EXPECT_FALSE(WriteStreamFrameHeader({65501, 0, kPacketVideo, 0}, writer));
  EXPECT_FALSE(WriteVideoFramePrefix({false, 1001}, writer));
  EXPECT_TRUE(out.empty());
  StreamFrameHeader header;
  EXPECT_FALSE(StreamFrameHeader::ForPayload(std::vector<uint8_t>(65501), 0, 2, header));
}

TEST(MediaPacketCodec, ShortInputIsRefusedWithoutMoving) {
  const std::vector<uint8_t> seven(7, 0);
  ByteReader reader(seven);
  StreamFrameHeader header;
  EXPECT_FALSE(ReadStreamFrameHeader(reader, header));
  EXPECT_EQ(reader.Position(), 0u);
  VideoFramePrefix prefix;
  // Four bytes are one fewer than the five that make a readable prefix in the next test.
  ByteReader four{std::span(seven).first(4)};
  EXPECT_FALSE(ReadVideoFramePrefix(four, prefix));
  EXPECT_EQ(four.Position(), 0u);
  PieceTrailer trailer;
  EXPECT_FALSE(ReadPieceTrailer(std::span(seven).first(2), trailer));
  uint8_t kind = 0;
  EXPECT_FALSE(ReadCompressedFrameKind(std::span(seven).first(1), kind));
}

TEST(MediaPacketCodec, AnyNonZeroKeyByteMeansKey) {
  // The first byte is the key flag, and 0x80 would read as false if the reader compared with 1 or
  // masked the low bit. The other four are the interval, low byte first: 01 00 00 00 is 1.
  const std::vector<uint8_t> bytes = {0x80, 1, 0, 0, 0};
  ByteReader reader(bytes);
  VideoFramePrefix prefix;
  ASSERT_TRUE(ReadVideoFramePrefix(reader, prefix));
  EXPECT_TRUE(prefix.key);
  EXPECT_EQ(prefix.interval_ms, 1u);
}

TEST(MediaPacketCodec, ControlPacketsAreToldApartByLength) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    ControlKind kind;
    bool is_report;
    uint16_t report;
  };
  // No bytes is a keep-alive, one byte of whatever value is a key request, and two or more are a
  // report. The report is the first two bytes, low byte first, so 0x34, 0x12 gives 0x1234 and
  // anything after them is ignored.
  const Case cases[] = {
      {"keep-alive", {}, ControlKind::kKeepAlive, false, 0},
      {"key request", {0x00}, ControlKind::kKeyRequest, false, 0},
      {"key request with any value", {0x7F}, ControlKind::kKeyRequest, false, 0},
      {"report", {0x34, 0x12}, ControlKind::kReceiverReport, true, 0x1234},
      {"report with extra bytes",
       {0xFF, 0xFF, 1, 2, 3},
       ControlKind::kReceiverReport,
       true,
       0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyControlPacket(c.payload), c.kind);
    uint16_t report = 0;
    EXPECT_EQ(ReadReceiverReport(c.payload, report), c.is_report);
    // For packets that are not reports this expects the 0 set above, so a failed read must not
    // leave a stray value.
    EXPECT_EQ(report, c.report);
  }
  // The braces make a vector of one zero byte, not an empty one, which would be a keep-alive.
  EXPECT_EQ(MakeKeyRequestPacket(), std::vector<uint8_t>{0});
}

}  // namespace
}  // namespace morvelta
