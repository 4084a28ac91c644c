// The capability record: defaults, the own record, what Parse keeps of a hostile peer's record,
// and the negotiation of a stream's format.

#include "engine/session/client_caps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

constexpr uint32_t kFourCcXc00 = MakeFourCc('x', 'c', '0', '0');
constexpr uint32_t kGsm = kAudioTagGsm610;
constexpr uint32_t kG7231 = kAudioTagG7231;

// A "MediaFmt" record of `bytes` bytes (zero-padded or cut) with these fields.
std::vector<uint8_t> Record(uint32_t declared, uint32_t height, uint32_t width, uint32_t fourcc,
                            uint32_t rate, uint32_t tag, uint32_t block, std::size_t bytes = 28) {
  // The declared size is independent of the real one, so a case can make the two disagree.
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  // Seven little-endian fields of 4 bytes make the 28 of a full record. The block comes last, at
  // offset 24, so a record cut to 24 bytes lacks it and one cut to 27 lacks only its highest byte.
  for (uint32_t field : {declared, height, width, fourcc, rate, tag, block}) {
    writer.WriteU32Le(field);
  }
  out.resize(bytes, 0);
  return out;
}

MediaFormat Format(uint32_t height, uint32_t width, uint32_t fourcc, uint32_t rate, uint32_t tag,
                   uint32_t block) {
  // Height comes before width, as in the record: Format(240, 320, ...) is a picture 320 wide. The
  // record_bytes field keeps its default.
  MediaFormat format;
  format.video_height = height;
  format.video_width = width;
  format.video_fourcc = fourcc;
  format.audio_rate_hz = rate;
  format.audio_tag = tag;
  format.audio_block_bytes = block;
  return format;
}

// What MediaFormatOf gives when no record is kept. The block of 1920 bytes is three GSM frames of
// 640, or 120 ms of 16-bit mono samples at 8000 Hz.
const MediaFormat kDefaultFormat = Format(240, 320, kFourCcXc02, 8000, kGsm, 1920);

// A container blob, as a peer would send it.
std::vector<uint8_t> Blob(const MessageContainer& container) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(container.Serialize(out));
  return out;
}

std::vector<uint8_t> BlobWithMediaFormat(const std::vector<uint8_t>& record) {
  MessageContainer container;
  container.AddInt("VideoRcv", 3);
  container.AddBinary("MediaFmt", record.data(), record.size());
  return Blob(container);
}

// ResetOwn raises the receive flags and fills the codec lists, while the send flags stay at 1. It
// stores no media format, so MediaFormatOf falls back on the default one until SetMediaFormat is
// called.
TEST(ClientCaps, DefaultsAndTheOwnRecord) {
  ClientCaps caps;
  EXPECT_EQ(caps.stream_direction(), 0);
  EXPECT_EQ(caps.video_receive(), 1);
  EXPECT_EQ(caps.video_send(), 1);
  EXPECT_EQ(caps.audio_receive(), 1);
  EXPECT_EQ(caps.audio_send(), 1);
  EXPECT_EQ(caps.bandwidth_kbps(), -1);
  EXPECT_TRUE(caps.media_format_bytes().empty());
  EXPECT_TRUE(caps.audio_codecs().empty());
  EXPECT_TRUE(caps.video_codecs().empty());
  EXPECT_EQ(caps.MediaFormatOf(), kDefaultFormat);

  caps.ResetOwn(777);
  EXPECT_EQ(caps.video_receive(), 3);
  EXPECT_EQ(caps.audio_receive(), 7);
  EXPECT_EQ(caps.video_send(), 1);
  EXPECT_EQ(caps.audio_send(), 1);
  EXPECT_EQ(caps.bandwidth_kbps(), 777);
  EXPECT_EQ(caps.audio_codecs(), (std::vector<uint16_t>{49, 66}));
  EXPECT_EQ(caps.video_codecs(), (std::vector<uint32_t>{kFourCcXc02}));
  EXPECT_TRUE(caps.HasAudioCodec(66));
  // 66 + 0x10000 has the same low 16 bits as 66, so it would be found if the tag were narrowed to
  // 16 bits before the comparison.
  EXPECT_FALSE(caps.HasAudioCodec(66 + 0x10000));
  EXPECT_TRUE(caps.HasVideoCodec(kFourCcXc02));
  EXPECT_FALSE(caps.HasVideoCodec(kFourCcXc00));
  EXPECT_TRUE(caps.media_format_bytes().empty());

  const MediaFormat send = Format(480, 640, kFourCcXc02, 11025, kG7231, 2400);
  caps.SetMediaFormat(send);
  EXPECT_EQ(caps.media_format_bytes().size(), 28u);
  EXPECT_EQ(caps.MediaFormatOf(), send);

  ClientCaps copy;
  copy.CopyFrom(caps);
  EXPECT_EQ(copy, caps);
  caps.Reset();
  EXPECT_EQ(caps, ClientCaps());
}

TEST(ClientCaps, RoundTripKeepsEveryField) {
  ClientCaps caps;
  caps.ResetOwn(512);
  // A negative value, so the sign has to survive the container too.
  caps.set_stream_direction(-5);
  caps.set_audio_send(7);
  caps.SetMediaFormat(Format(144, 176, kFourCcXc02, 8000, kG7231, 1440));
  std::vector<uint8_t> blob;
  ASSERT_TRUE(caps.Serialize(blob));
  ClientCaps read;
  // A value that must not remain: Parse has to replace what the record held before.
  read.set_video_send(99);
  ASSERT_TRUE(read.Parse(blob));
  EXPECT_EQ(read, caps);

  // The defaults carry no binaries at all.
  ASSERT_TRUE(ClientCaps().Serialize(blob));
  MessageContainer container;
  ASSERT_TRUE(container.Deserialize(blob));
  // Six integers: the direction, the four flags and the bandwidth. The blob still held the record
  // from above, so the count also shows that Serialize replaces old bytes.
  EXPECT_EQ(container.Count(), 6u);
}

// A failed Parse still changes the record: it goes back to the defaults. ResetOwn runs first in
// each round, so values left over from it would show.
TEST(ClientCaps, UnreadableBlobGivesTheDefaults) {
  const std::vector<std::vector<uint8_t>> blobs = {
      {}, {1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, {5, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (const auto& blob : blobs) {
    SCOPED_TRACE(blob.size());
    ClientCaps caps;
    caps.ResetOwn(100);
    EXPECT_FALSE(caps.Parse(blob));
    EXPECT_EQ(caps, ClientCaps());
  }
  // An empty container is readable and holds nothing.
  ClientCaps caps;
  // The blob has no "AudioSnd", so the 0 set here becomes the default 1: an absent key does not
  // keep the former value. Four zero bytes are an empty container, while no bytes at all are
  // unreadable.
  caps.set_audio_send(0);
  EXPECT_TRUE(caps.Parse(std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(caps, ClientCaps());
}

// An entry with the right name but the wrong type is passed over and the search goes on: the
// string "7" comes first, yet the integer 2 after it is taken. With no entry of the right type the
// field has its default.
TEST(ClientCaps, KeysAreTakenOnlyWithTheirType) {
  MessageContainer container;
  container.AddString("VideoRcv", "7");
  container.AddInt("videorcv", 2);
  container.AddInt("VideoRcv", 3);
  container.AddBinary("AudioSnd", "\x01\x00\x00\x00", 4);
  container.AddInt("MediaFmt", 28);
  container.AddInt("AudioCdc", 49);
  ClientCaps caps;
  ASSERT_TRUE(caps.Parse(Blob(container)));
  EXPECT_EQ(caps.video_receive(), 2);  // names compare in either case; the first int wins
  EXPECT_EQ(caps.audio_send(), 1);
  EXPECT_TRUE(caps.media_format_bytes().empty());
  EXPECT_TRUE(caps.audio_codecs().empty());
}

// What a peer's "MediaFmt" gives: the record when its size is sound, its picture size only
// when decodable, its block only when whole codec frames of a sender's longest block at most.
TEST(ClientCaps, HostileMediaFormatRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    // The declared size must be at least 24 and at most the number of bytes that came; of a longer
    // record 28 bytes are kept. Otherwise the whole record is dropped, and this is 0.
    std::size_t kept_bytes;
    MediaFormat expected;
  };
  // A GSM frame is 640 bytes here and a G.723.1 frame 480. So 5760, nine GSM frames, is kept,
  // while 1000 is no multiple and 6400 is too long. A derived block takes the place of a refused
  // one: G.723.1 at 11025 Hz has 2646 bytes in 120 ms, which hold five whole frames, so 2400. At
  // 16000 Hz even 1280, two whole frames, becomes 0. A refused picture size clears height, width
  // and FOURCC together but leaves the audio as it is.
  const Case cases[] = {
      {"23 bytes", Record(23, 144, 176, kFourCcXc02, 8000, kGsm, 0, 23), 0, kDefaultFormat},
      {"24 bytes: no block of its own", Record(24, 144, 176, kFourCcXc02, 11025, kG7231, 0, 24), 24,
       Format(144, 176, kFourCcXc02, 11025, kG7231, 2400)},
      {"full record, two GSM frames", Record(28, 144, 176, kFourCcXc02, 8000, kGsm, 1280), 28,
       Format(144, 176, kFourCcXc02, 8000, kGsm, 1280)},
      {"size above the bytes", Record(40, 144, 176, kFourCcXc02, 8000, kGsm, 1280), 0,
       kDefaultFormat},
      {"size below a short record", Record(20, 144, 176, kFourCcXc02, 8000, kGsm, 1280), 0,
       kDefaultFormat},
      {"size 0", Record(0, 144, 176, kFourCcXc02, 8000, kGsm, 1280), 0, kDefaultFormat},
      {"size 0xFFFFFFFF", Record(0xFFFFFFFF, 144, 176, kFourCcXc02, 8000, kGsm, 1280), 0,
       kDefaultFormat},
      {"longer record: bytes past 28 ignored",
       Record(40, 144, 176, kFourCcXc02, 8000, kGsm, 1280, 40), 28,
       Format(144, 176, kFourCcXc02, 8000, kGsm, 1280)},
      {"odd size 27: the block's low bytes",
       Record(27, 144, 176, kFourCcXc02, 8000, kGsm, 0x000280, 27), 27,
       Format(144, 176, kFourCcXc02, 8000, kGsm, 640)},
      {"block 0xFFFFFFFF", Record(28, 240, 320, kFourCcXc02, 8000, kGsm, 0xFFFFFFFF), 28,
       kDefaultFormat},
      {"block 0", Record(28, 240, 320, kFourCcXc02, 8000, kGsm, 0), 28, kDefaultFormat},
      {"block not whole GSM frames", Record(28, 240, 320, kFourCcXc02, 8000, kGsm, 1000), 28,
       kDefaultFormat},
      {"GSM block of 360 ms", Record(28, 240, 320, kFourCcXc02, 8000, kGsm, 5760), 28,
       Format(240, 320, kFourCcXc02, 8000, kGsm, 5760)},
      {"GSM block above 360 ms", Record(28, 240, 320, kFourCcXc02, 8000, kGsm, 6400), 28,
       kDefaultFormat},
      {"one G.723.1 frame", Record(28, 240, 320, kFourCcXc02, 22050, kG7231, 480), 28,
       Format(240, 320, kFourCcXc02, 22050, kG7231, 480)},
      {"G.723.1 block not whole frames", Record(28, 240, 320, kFourCcXc02, 8000, kG7231, 500), 28,
       Format(240, 320, kFourCcXc02, 8000, kG7231, 1920)},
      {"mu-law takes the derived block", Record(28, 240, 320, kFourCcXc02, 8000, 7, 480), 28,
       Format(240, 320, kFourCcXc02, 8000, 7, 960)},
      {"rate not in use", Record(28, 240, 320, kFourCcXc02, 16000, kGsm, 1280), 28,
       Format(240, 320, kFourCcXc02, 16000, kGsm, 0)},
      {"4096x4096", Record(28, 4096, 4096, kFourCcXc02, 8000, kGsm, 1920), 28,
       Format(0, 0, 0, 8000, kGsm, 1920)},
      {"100x100", Record(28, 100, 100, kFourCcXc02, 8000, kGsm, 1920), 28,
       Format(0, 0, 0, 8000, kGsm, 1920)},
      {"64x48", Record(28, 48, 64, kFourCcXc02, 8000, kGsm, 1920), 28,
       Format(0, 0, 0, 8000, kGsm, 1920)},
      {"1024x1024", Record(28, 1024, 1024, kFourCcXc00, 8000, kGsm, 1920), 28,
       Format(1024, 1024, kFourCcXc00, 8000, kGsm, 1920)},
      {"1040 wide", Record(28, 64, 1040, kFourCcXc02, 8000, kGsm, 1920), 28,
       Format(0, 0, 0, 8000, kGsm, 1920)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientCaps caps;
    // A bad "MediaFmt" does not make Parse fail; only that field is dropped.
    ASSERT_TRUE(caps.Parse(BlobWithMediaFormat(c.record)));
    ASSERT_EQ(caps.media_format_bytes().size(), c.kept_bytes);
    // The kept records declare 24 to 40 bytes, so the low byte alone is the whole size: 27 stays
    // 27, and 40 is stored as 28.
    if (c.kept_bytes != 0) {
      // The size field says what is kept.
      EXPECT_EQ(caps.media_format_bytes()[0], std::min<std::size_t>(c.record[0], 28));
    }
    EXPECT_EQ(caps.MediaFormatOf(), c.expected);
    if (c.kept_bytes == 0) {
      EXPECT_EQ(caps.MediaFormatOf(), kDefaultFormat);
    }
  }
}

// An audio entry takes 2 bytes and a video entry 4. Left-over bytes are dropped, and each list
// ends at 64 entries.
TEST(ClientCaps, CodecListsAreWholeEntriesAndBounded) {
  struct Case {
    const char* name;
    std::size_t audio_bytes;
    std::size_t video_bytes;
    std::size_t audio_entries;
    std::size_t video_entries;
  };
  // In "odd lengths" 3 bytes give one audio entry and 7 give one video entry. In "65 each" 130 and
  // 260 bytes are one entry more than is kept.
  const Case cases[] = {
      {"one byte each", 1, 1, 0, 0},         {"odd lengths", 3, 7, 1, 1},
      {"exactly 64 each", 128, 256, 64, 64}, {"65 each", 130, 260, 64, 64},
      {"thousands", 9999, 9999, 64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> audio(c.audio_bytes);
    std::vector<uint8_t> video(c.video_bytes);
    // The audio bytes start with 1, 2 and the video bytes with 7, 8, 9, 10. Read as little-endian
    // they give 0x0201 and 0x0A090807, so a swapped byte order would show.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i + 1);
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i + 7);
    MessageContainer container;
    container.AddBinary("AudioCdc", audio.data(), audio.size());
    container.AddBinary("VideoCdc", video.data(), video.size());
    ClientCaps caps;
    ASSERT_TRUE(caps.Parse(Blob(container)));
    ASSERT_EQ(caps.audio_codecs().size(), c.audio_entries);
    ASSERT_EQ(caps.video_codecs().size(), c.video_entries);
    if (c.audio_entries > 0) {
      EXPECT_EQ(caps.audio_codecs()[0], 0x0201);
    }
    if (c.video_entries > 0) {
      EXPECT_EQ(caps.video_codecs()[0], 0x0A090807u);
    }
  }
}

// One half of a negotiation. Receiver stores the flags as receive flags and Sender as send flags,
// so the table can use one shape for both.
struct Side {
  int32_t audio_flags;
  int32_t video_flags;
  std::vector<uint16_t> audio_codecs;
  std::vector<uint32_t> video_codecs;
  // Without a format the default one counts: a side that insists on its own format then stands for
  // 320x240 in XC02 and GSM at 8000 Hz.
  std::optional<MediaFormat> format;  // none: "MediaFmt" absent
};

ClientCaps Receiver(const Side& side) {
  ClientCaps caps;
  caps.set_audio_receive(side.audio_flags);
  caps.set_video_receive(side.video_flags);
  caps.SetAudioCodecs(side.audio_codecs);
  caps.SetVideoCodecs(side.video_codecs);
  if (side.format) caps.SetMediaFormat(*side.format);
  return caps;
}

ClientCaps Sender(const Side& side) {
  ClientCaps caps;
  caps.set_audio_send(side.audio_flags);
  caps.set_video_send(side.video_flags);
  caps.SetAudioCodecs(side.audio_codecs);
  caps.SetVideoCodecs(side.video_codecs);
  if (side.format) caps.SetMediaFormat(*side.format);
  return caps;
}

// The block of 2400 differs from the default 1920 on purpose: the cases about flag 4 need two
// sides with unequal blocks.
const MediaFormat kG723At11025 = Format(240, 320, kFourCcXc02, 11025, kG7231, 2400);
const MediaFormat kGsmAt22050 = Format(240, 320, kFourCcXc02, 22050, kGsm, 5120);
// The block is two whole GSM frames, so it is the rate and not the block that rules the audio out.
const MediaFormat kGsmAt16000 = Format(240, 320, kFourCcXc02, 16000, kGsm, 1280);
const MediaFormat kQcif = Format(144, 176, kFourCcXc02, 8000, kGsm, 1920);
const MediaFormat kQcifXc00 = Format(144, 176, kFourCcXc00, 8000, kGsm, 1920);
const MediaFormat k100x100 = Format(100, 100, kFourCcXc02, 8000, kGsm, 1920);
const MediaFormat k64x48 = Format(48, 64, kFourCcXc02, 8000, kGsm, 1920);

// The result's audio (rate, tag, block) and video (height, width, FOURCC) for receive and send
// flags, codec lists and formats.
TEST(ClientCaps, NegotiateTable) {
  // The flags are bits. "Exact" in the names is value 1, where a side holds to its own format, and
  // "any listed" is value 2, where its codec list counts; 2 decides when both are set. Value 4
  // concerns the audio block. A 0 switches the medium off.
  struct Case {
    const char* name;
    Side r;
    Side s;
    // Fields can fail singly: a rate may be agreed while the tag is 0, or a picture size while the
    // FOURCC is 0.
    MediaFormat expected;
  };
  // 49 is the GSM tag and 66 the G.723.1 tag, so a receiver that lists only `gsm` can't take
  // kG723At11025 as it is.
  const std::vector<uint16_t> both = {49, 66};
  const std::vector<uint16_t> gsm = {49};
  const std::vector<uint32_t> xc02 = {kFourCcXc02};
  // The first two cases differ only in the receiver's flag 4: its own block is 1920 and the
  // sender's 2400, so the result is 0 without the flag and 2400 with it. In the third the sender
  // turns to GSM at 11025 Hz, where four frames of 640 fit into the 2646 bytes of 120 ms, so 2560.
  // With both sides exact, a different rate or picture size clears that medium, except for a block
  // that flag 4 asks for.
  const Case cases[] = {
      // Audio
      {"R any listed: the sender's rate and tag; block differs from R's, so 0",
       {2, 0, both, {}, {}},
       {1, 0, {}, {}, kG723At11025},
       Format(0, 0, 0, 11025, kG7231, 0)},
      {"R any listed with flag 4: the sender's block",
       {6, 0, both, {}, {}},
       {1, 0, {}, {}, kG723At11025},
       Format(0, 0, 0, 11025, kG7231, 2400)},
      {"R lists not the sender's tag, S any listed: R's tag at S's rate, S's derived block",
       {2, 0, gsm, {}, {}},
       {6, 0, both, {}, kG723At11025},
       Format(0, 0, 0, 11025, kGsm, 2560)},
      {"R lists not S's tag, S any listed without R's tag: no tag",
       {2, 0, gsm, {}, {}},
       {2, 0, {66}, {}, kG723At11025},
       Format(0, 0, 0, 11025, 0, 0)},
      {"R without list, S exact and the tags equal",
       {2, 0, {}, {}, {}},
       {1, 0, {}, {}, {}},
       Format(0, 0, 0, 8000, kGsm, 1920)},
      {"R without list, S exact and the tags differ",
       {2, 0, {}, {}, {}},
       {1, 0, {}, {}, kG723At11025},
       Format(0, 0, 0, 11025, 0, 0)},
      {"R exact, S any listed with R's tag: R's rate and tag",
       {1, 0, {}, {}, kGsmAt22050},
       {2, 0, gsm, {}, kG723At11025},
       Format(0, 0, 0, 22050, kGsm, 5120)},
      {"R exact, S any listed without a list",
       {1, 0, {}, {}, {}},
       {2, 0, {}, {}, {}},
       Format(0, 0, 0, 8000, 0, 0)},
      {"R exact, S exact, equal formats",
       {1, 0, {}, {}, kG723At11025},
       {1, 0, {}, {}, kG723At11025},
       Format(0, 0, 0, 11025, kG7231, 2400)},
      {"R exact, S exact, rates differ",
       {1, 0, {}, {}, kGsmAt22050},
       {1, 0, {}, {}, {}},
       Format(0, 0, 0, 0, 0, 0)},
      {"R exact with flag 4 and no match: the block alone",
       {5, 0, {}, {}, kGsmAt22050},
       {1, 0, {}, {}, {}},
       Format(0, 0, 0, 0, 0, 1920)},
      {"R receives no audio", {0, 0, both, {}, {}}, {7, 0, both, {}, {}}, Format(0, 0, 0, 0, 0, 0)},
      {"S sends no audio", {7, 0, both, {}, {}}, {0, 0, both, {}, {}}, Format(0, 0, 0, 0, 0, 0)},
      {"S at 22050 Hz",
       {7, 0, both, {}, {}},
       {1, 0, {}, {}, kGsmAt22050},
       Format(0, 0, 0, 22050, kGsm, 5120)},
      {"S at 16000 Hz: no audio",
       {7, 0, both, {}, {}},
       {1, 0, {}, {}, kGsmAt16000},
       Format(0, 0, 0, 0, 0, 0)},
      // Video
      {"R any listed, listed codec: S's size",
       {0, 2, {}, xc02, {}},
       {0, 1, {}, {}, kQcif},
       Format(144, 176, kFourCcXc02, 0, 0, 0)},
      {"R any listed without list, S exact, same codec",
       {0, 2, {}, {}, {}},
       {0, 1, {}, {}, kQcif},
       Format(144, 176, kFourCcXc02, 0, 0, 0)},
      {"R any listed, S exact, codecs differ: size without codec",
       {0, 2, {}, xc02, {}},
       {0, 1, {}, {}, kQcifXc00},
       Format(144, 176, 0, 0, 0, 0)},
      {"R any listed, S any listed knowing R's codec",
       {0, 3, {}, xc02, {}},
       {0, 2, {}, xc02, kQcifXc00},
       Format(144, 176, kFourCcXc02, 0, 0, 0)},
      {"R exact, S exact, equal formats",
       {0, 1, {}, {}, {}},
       {0, 1, {}, {}, {}},
       Format(240, 320, kFourCcXc02, 0, 0, 0)},
      {"R exact, S exact, sizes differ",
       {0, 1, {}, {}, {}},
       {0, 1, {}, {}, kQcif},
       Format(0, 0, 0, 0, 0, 0)},
      {"R exact, S any listed with R's codec: R's size",
       {0, 1, {}, {}, {}},
       {0, 2, {}, xc02, kQcifXc00},
       Format(240, 320, kFourCcXc02, 0, 0, 0)},
      {"R exact, S any listed without R's codec",
       {0, 1, {}, {}, {}},
       {0, 2, {}, {}, kQcif},
       Format(240, 320, 0, 0, 0, 0)},
      {"S 100x100: no video",
       {0, 3, {}, xc02, {}},
       {0, 3, {}, xc02, k100x100},
       Format(0, 0, 0, 0, 0, 0)},
      {"S 64x48: no video",
       {0, 3, {}, xc02, {}},
       {0, 3, {}, xc02, k64x48},
       Format(0, 0, 0, 0, 0, 0)},
      {"R receives no video", {0, 0, {}, xc02, {}}, {0, 3, {}, xc02, {}}, Format(0, 0, 0, 0, 0, 0)},
      {"S sends no video", {0, 3, {}, xc02, {}}, {0, 0, {}, xc02, {}}, Format(0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order counts: receive flags are read from the first record and send flags from the
    // second, and the rules for the two sides differ.
    const MediaFormat result = ClientCaps::Negotiate(Receiver(c.r), Sender(c.s));
    // The result is a full record even when nothing was agreed and its other fields are 0.
    EXPECT_EQ(result.record_bytes, 28u);
    EXPECT_EQ(result.audio_rate_hz, c.expected.audio_rate_hz);
    EXPECT_EQ(result.audio_tag, c.expected.audio_tag);
    EXPECT_EQ(result.audio_block_bytes, c.expected.audio_block_bytes);
    EXPECT_EQ(result.video_height, c.expected.video_height);
    EXPECT_EQ(result.video_width, c.expected.video_width);
    EXPECT_EQ(result.video_fourcc, c.expected.video_fourcc);
  }
}

// One record plays both sides. ResetOwn lists tag 66 and XC02 and sets the receive flags to 7 and
// 3, so the send format is accepted as a whole; the 4 within the 7 brings its block of 2400 along.
TEST(ClientCaps, OwnRecordAgainstTheSameRecord) {
  ClientCaps own;
  own.ResetOwn(512);
  own.set_audio_send(7);
  own.SetMediaFormat(kG723At11025);
  const MediaFormat incoming = ClientCaps::Negotiate(own, own);
  EXPECT_EQ(incoming, kG723At11025);
}

// The peer's format names XC00, which the own list lacks, but its send flag 2 and its list let
// both meet on XC02. The picture keeps the peer's 176x144 and does not take the 320x240 of the own
// default format.
TEST(ClientCaps, PeerSendingAnUnlistedCodecGetsTheReceiversCodecAtItsSize) {
  ClientCaps own;
  own.ResetOwn(512);
  ClientCaps peer;
  peer.set_video_send(2);
  const uint32_t listed[] = {kFourCcXc02};
  peer.SetVideoCodecs(listed);
  peer.SetMediaFormat(kQcifXc00);
  const MediaFormat incoming = ClientCaps::Negotiate(own, peer);
  EXPECT_EQ(incoming.video_fourcc, kFourCcXc02);
  EXPECT_EQ(incoming.video_height, 144u);
  EXPECT_EQ(incoming.video_width, 176u);
}

}  // namespace
}  // namespace morvelta
