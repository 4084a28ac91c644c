/*
 * Works out one stream's format from two capability records and judges whether it can be used. In
 * each Negotiate call the receiving side comes first and the sending side second, so the order of
 * the arguments follows the direction of the stream.
 */
#include "engine/session/media_negotiation.h"

namespace morvelta {
namespace {

int Judge(const MediaFormat& format) {
  return IsUsableAudio(format) || IsUsableVideo(format) ? kNegotiationUsable
                                                        : kNegotiationNotUsable;
}

}  // namespace

int NegotiateMediaFormat(const NegotiationParties& parties, std::string_view user,
                         MediaFormat* out) {
  if (out == nullptr || parties.own == nullptr) return kNegotiationUnknownUser;
  // Cleared before the user is looked up, so an unknown user leaves no older format in `out`. A
  // null `own` returns earlier and leaves `out` untouched.
  out->ClearStreamFields();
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
