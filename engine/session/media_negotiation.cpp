#include "engine/session/media_negotiation.h"

namespace morvelta {
namespace {

void ClearStreamFields(MediaFormat& format) {
  format.video_height = 0;
  format.video_width = 0;
  format.video_fourcc = 0;
  format.audio_rate_hz = 0;
  format.audio_tag = 0;
  format.audio_block_bytes = 0;
}

int Judge(const MediaFormat& format) {
  return IsUsableAudio(format) || IsUsableVideo(format) ? kNegotiationUsable
                                                        : kNegotiationNotUsable;
}

}  // namespace

int NegotiateMediaFormat(const NegotiationParties& parties, std::string_view user,
                         MediaFormat* out) {
  if (out == nullptr || parties.own == nullptr) return kNegotiationUnknownUser;
  ClearStreamFields(*out);
  const bool one_peer = IsOnePeerConference(parties.conference_kind);
  if (user == parties.own_user) {
    if (!one_peer) {
      out->CopyFrom(parties.own->MediaFormatOf());
    } else {
      if (parties.other == nullptr) return kNegotiationUnknownUser;
      out->CopyFrom(ClientCaps::Negotiate(*parties.other, *parties.own));
    }
    return Judge(*out);
  }
  if (!one_peer) {
    // A participant of a group conference: its record as the caller found it.
    if (parties.participant == nullptr) return kNegotiationUnknownUser;
    out->CopyFrom(ClientCaps::Negotiate(*parties.own, *parties.participant));
    return Judge(*out);
  }
  if (parties.other == nullptr || user != parties.other_user) return kNegotiationUnknownUser;
  out->CopyFrom(ClientCaps::Negotiate(*parties.own, *parties.other));
  return Judge(*out);
}

}  // namespace morvelta
