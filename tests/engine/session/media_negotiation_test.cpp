// The stream format of a user in the current conference: the own outgoing stream, the other
// party's incoming one, and users the negotiation does not know.

#include "engine/session/media_negotiation.h"

#include <gtest/gtest.h>

#include <string_view>

#include "engine/session/client_caps.h"

namespace morvelta {
namespace {

MediaFormat Garbage() {
  MediaFormat format;
  format.record_bytes = 24;
  format.video_height = 7;
  format.video_width = 7;
  format.video_fourcc = 7;
  format.audio_rate_hz = 7;
  format.audio_tag = 7;
  format.audio_block_bytes = 7;
  return format;
}

class NegotiateMediaFormatTest : public ::testing::Test {
 protected:
  NegotiateMediaFormatTest() {
    own_.ResetOwn(512);
    own_.set_audio_send(ClientCaps::kAudioSendOneToOne);
    MediaFormat send;  // 320x240, G.723.1 at 8000 Hz
    send.SetAudio(8000, kAudioTagG7231, kNoAudioDuration);
    own_.SetMediaFormat(send);
    // The peer: any listed codec at 11025 Hz GSM, QCIF pictures.
    peer_.set_audio_send(3);
    peer_.set_audio_receive(7);
    peer_.set_video_receive(3);
    peer_.set_video_send(1);
    const uint16_t audio[] = {kAudioTagGsm610, kAudioTagG7231};
    const uint32_t video[] = {kFourCcXc02};
    peer_.SetAudioCodecs(audio);
    peer_.SetVideoCodecs(video);
    MediaFormat peer_format;
    peer_format.video_height = 144;
    peer_format.video_width = 176;
    peer_format.SetAudio(11025, kAudioTagGsm610, kNoAudioDuration);
    peer_.SetMediaFormat(peer_format);
  }

  NegotiationParties Parties(int32_t kind) const {
    return NegotiationParties{kind, "alice", &own_, "bob", &peer_};
  }

  ClientCaps own_;
  ClientCaps peer_;
};

TEST_F(NegotiateMediaFormatTest, OneToOneAndJoinedConferences) {
  struct Case {
    const char* name;
    int32_t kind;
    std::string_view user;
    int result;
    MediaFormat expected;  // record size 24: the out record's own, kept
  };
  MediaFormat outgoing;  // own 320x240 G.723.1 to the peer, which takes any listed codec
  outgoing.record_bytes = 24;
  outgoing.SetAudio(8000, kAudioTagG7231, kNoAudioDuration);
  MediaFormat incoming;  // the peer's QCIF GSM at 11025 Hz, into the own record
  incoming.record_bytes = 24;
  incoming.video_height = 144;
  incoming.video_width = 176;
  incoming.SetAudio(11025, kAudioTagGsm610, kNoAudioDuration);
  MediaFormat cleared = Garbage();
  cleared.video_height = cleared.video_width = cleared.video_fourcc = 0;
  cleared.audio_rate_hz = cleared.audio_tag = cleared.audio_block_bytes = 0;
  MediaFormat own_preferred;  // group conferences: the own record as it is
  own_preferred.record_bytes = 24;
  own_preferred.SetAudio(8000, kAudioTagG7231, kNoAudioDuration);

  const Case cases[] = {
      {"one-to-one, own user", kConferenceOneToOne, "alice", 0, outgoing},
      {"one-to-one, the peer", kConferenceOneToOne, "bob", 0, incoming},
      {"one-to-one, a stranger", kConferenceOneToOne, "carol", -2, cleared},
      {"names compare exactly", kConferenceOneToOne, "Bob", -2, cleared},
      {"joined, own user", kConferenceJoined, "alice", 0, outgoing},
      {"joined, the peer", kConferenceJoined, "bob", 0, incoming},
      {"joined, a stranger", kConferenceJoined, "", -2, cleared},
      {"group, own user", 5, "alice", 0, own_preferred},
      {"group, a participant", 5, "bob", -2, cleared},
      {"broadcast, a participant", 2, "bob", -2, cleared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFormat out = Garbage();
    EXPECT_EQ(NegotiateMediaFormat(Parties(c.kind), c.user, &out), c.result);
    EXPECT_EQ(out, c.expected);
  }
}

// Audio off on the peer's side: its stream is usable only for its video.
TEST_F(NegotiateMediaFormatTest, UsableWhenEitherPartIs) {
  peer_.set_audio_send(0);
  MediaFormat out;
  EXPECT_EQ(NegotiateMediaFormat(Parties(kConferenceOneToOne), "bob", &out), 0);
  EXPECT_EQ(out.audio_tag, 0u);
  EXPECT_EQ(out.video_width, 176u);

  peer_.set_video_send(0);
  EXPECT_EQ(NegotiateMediaFormat(Parties(kConferenceOneToOne), "bob", &out), -1);
  EXPECT_EQ(out.video_fourcc, 0u);

  // A picture no decoder takes and no audio: not usable.
  peer_.set_video_send(1);
  MediaFormat odd;
  odd.video_height = 100;
  odd.video_width = 100;
  peer_.SetMediaFormat(odd);
  EXPECT_EQ(NegotiateMediaFormat(Parties(kConferenceOneToOne), "bob", &out), -1);
}

TEST_F(NegotiateMediaFormatTest, MissingRecordsAreRefused) {
  MediaFormat out;
  NegotiationParties parties = Parties(kConferenceOneToOne);
  parties.other = nullptr;
  EXPECT_EQ(NegotiateMediaFormat(parties, "alice", &out), -2);
  EXPECT_EQ(NegotiateMediaFormat(parties, "bob", &out), -2);
  EXPECT_EQ(NegotiateMediaFormat(Parties(kConferenceOneToOne), "alice", nullptr), -2);
}

}  // namespace
}  // namespace morvelta
