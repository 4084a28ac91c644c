/*
 * Turns the program's sender calls into ordered steps on the sender, the session and the receivers
 * under the root node. A format is checked part by part: picture and audio each get an allowed
 * flag, so one can be refused while the other is still sent. Starting fixes the start format and
 * runs the send thread, connecting lays the negotiated format over it, and disconnecting reads the
 * totals. Nothing is kept here between calls; the lasting state lives in the sender and the
 * session.
 */
#include "engine/media/sender/sender_control.h"

#include "engine/core/media_format/send_format.h"
#include "engine/media/video/codec/video_codec.h"

namespace morvelta {
namespace {

constexpr uint32_t kMinPictureSide = 64;
constexpr uint32_t kPictureStep = 16;

bool SentRate(uint32_t rate_hz) { return rate_hz == 8000 || rate_hz == 11025 || rate_hz == 22050; }

// Answers 0 when the request fails or the value is no integer, so a caller cannot tell a failed
// read from a true 0.
int32_t ReadInteger(EngineNode& tree, const char* path) {
  kx::Variant value;
  int32_t number = 0;
  if (tree.Process(kOpGet, path, &value) != kNodeDone || !value.ReadInteger(&number)) return 0;
  return number;
}

}  // namespace

bool IsSendablePicture(uint32_t width, uint32_t height) {
  const auto side_ok = [](uint32_t side) {
    // 176 x 144 passes, being 11 x 16 by 9 x 16; a side of 360 fails, since 360 % 16 is 8.
    return side >= kMinPictureSide && side <= static_cast<uint32_t>(kMaxVideoDimension) &&
           side % kPictureStep == 0;
  };
  return side_ok(width) && side_ok(height);
}

bool VideoAllowed(const MediaFormat& format) {
  return format.video_fourcc != 0 && IsSendablePicture(format.video_width, format.video_height);
}

bool AudioAllowed(const MediaFormat& format) {
  return format.audio_tag != 0 && SentRate(format.audio_rate_hz) && format.audio_block_bytes != 0 &&
         IsBoundedAudio(format);
}

int StartSender(SenderNode& sender, MediaSession& session, int width, int height,
                int audio_rate_hz) {
  const MediaFormat format = BuildSendFormat(width, height, audio_rate_hz);
  session.SetClientCaps(format);
  sender.set_video_allowed(IsSendablePicture(format.video_width, format.video_height));
  sender.set_audio_allowed(IsBoundedAudio(format));
  sender.StartSending(format);
  return 0;
}

int ConnectSender(SenderNode& sender, MediaSession& session, EngineNode& tree,
                  const KXWindow* host_window, bool low_rate) {
  MediaFormat negotiated;
  const std::string own = session.GetOwnName();
  session.NegotiateMediaFormat(own.c_str(), &negotiated);
  const MediaFormat start = sender.start_format();
  MediaFormat format = start;
  format.CopyFrom(negotiated);
  const bool video = VideoAllowed(format);
  const bool audio = AudioAllowed(format);
  // A refused part goes back to the start format as a whole, so none of its fields is left over
  // from the negotiation.
  if (!video) {
    format.video_width = start.video_width;
    format.video_height = start.video_height;
    format.video_fourcc = start.video_fourcc;
  }
  if (!audio) {
    format.audio_rate_hz = start.audio_rate_hz;
    format.audio_tag = start.audio_tag;
    format.audio_block_bytes = start.audio_block_bytes;
  }
  sender.set_video_allowed(video);
  sender.set_audio_allowed(audio);
  // Comes before Connect, because the send thread reads the send format when it handles the Start
  // event.
  sender.SetSendFormat(format);
  kx::Variant none;
  tree.Process(kOpExecute, "Receivers\\Statistics", &none);
  return sender.Connect(session.TakeSendStream(), host_window, low_rate,
                        session.PeerReceiveBandwidth());
}

int DisconnectSender(SenderNode& sender, MediaSession& session, EngineNode& tree) {
  sender.Disconnect();
  // Read after Disconnect, which closes the statistics of an active stream.
  const TransferStats stats = sender.GetTransferStats();
  const int32_t received = ReadInteger(tree, "Receivers\\Statistics");
  session.ReportLastConference(stats.bytes, static_cast<uint32_t>(received), stats.connected_ms);
  return 0;
}

int GetTraffic(SenderNode& sender, EngineNode& tree, int* sent, int* received) {
  if (sent == nullptr || received == nullptr) return -1;
  *sent = sender.current_rate();
  *received = ReadInteger(tree, "Receivers\\GetReceivedData");
  return 0;
}

}  // namespace morvelta
