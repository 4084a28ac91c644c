/*
 * Routes each packet on the thread that read it: first to the tap, whatever its track, then by
 * track to audio, video or control handling. Control packets turn into signals or a stored report
 * value; the packets themselves are not kept here.
 */
#include "engine/media/receivers/received_packet_handler.h"

#include <utility>

#include "engine/media/packet/control_packet.h"
#include "engine/media/packet/media_packet_types.h"

namespace morvelta {

ReceivedPacketHandler::ReceivedPacketHandler(const std::string& stream_name,
                                             const ProcessSettings& settings,
                                             KeyFrameSignals& signals,
                                             ReceivedPacketTargets targets)
    : stream_name_(stream_name),
      settings_(settings),
      signals_(signals),
      targets_(std::move(targets)) {}

void ReceivedPacketHandler::Handle(uint8_t track, std::span<const uint8_t> packet) {
  Tap(track, packet);
  switch (track) {
    case kPacketAudio:
      if (targets_.play_audio) targets_.play_audio(packet);
      break;
    case kPacketVideo:
      // The answer is not needed: after a failure the queue itself asks for a key frame.
      if (targets_.video != nullptr) targets_.video->Add(packet);
      break;
    case kPacketControl:
      Control(packet);
      break;
    default:
      // Tracks this side does not use (a relay may carry more) only reach the tap.
      break;
  }
}

void ReceivedPacketHandler::Tap(uint8_t track, std::span<const uint8_t> packet) const {
  // Read once: the program may replace the pair at any time, never half of it.
  const TrackSink sink = settings_.track_sink();
  if (sink.callback == nullptr) return;
  // This runs on the receive thread, so a slow callback holds up the next read. That read reuses
  // the buffer, so a callback that keeps the bytes must copy them.
  sink.callback(sink.user, static_cast<int>(track), static_cast<int>(packet.size()), packet.data(),
                stream_name_.c_str());
}

void ReceivedPacketHandler::Control(std::span<const uint8_t> packet) {
  switch (ClassifyControlPacket(packet)) {
    case ControlKind::kKeepAlive:
      break;
    case ControlKind::kKeyRequest:
      signals_.peer_key_request.Set();
      break;
    case ControlKind::kReceiverReport: {
      uint16_t report = 0;
      // A report that cannot be read leaves the stored one in place.
      if (ReadReceiverReport(packet, report)) signals_.report.StoreLatest(report);
      break;
    }
  }
}

}  // namespace morvelta
