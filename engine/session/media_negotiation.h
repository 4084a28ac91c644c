#pragma once

// The format of one stream of the current conference, from the own capabilities and the
// other party's: the part of the session's negotiation that needs no session. Plain functions;
// any thread, on records the caller owns.

#include <cstdint>
#include <string_view>

#include "engine/core/media_format/media_format.h"
#include "engine/session/client_caps.h"

namespace morvelta {

inline constexpr int kNegotiationUsable = 0;
inline constexpr int kNegotiationNotUsable = -1;
inline constexpr int kNegotiationUnknownUser = -2;

// Conference kinds of a slot whose other party is one peer.
inline constexpr int32_t kConferenceOneToOne = 0;
inline constexpr int32_t kConferenceJoined = 3;

// What the negotiation sees of the current conference.
struct NegotiationParties {
  int32_t conference_kind = kConferenceOneToOne;
  std::string_view own_user;
  const ClientCaps* own = nullptr;
  std::string_view other_user;  // the slot's other party
  const ClientCaps* other = nullptr;
  // Group conferences: the record of the participant asked about, when there is one.
  const ClientCaps* participant = nullptr;
};

// Whether a conference of this kind has one other party (else it is a group conference).
constexpr bool IsOnePeerConference(int32_t kind) {
  return kind == kConferenceOneToOne || kind == kConferenceJoined;
}

// The format of the stream `user` sends in the current conference into `out`: the own user's
// outgoing stream, or the other party's incoming one. Names compare exactly. Group conferences
// (other kinds) answer the own preferred format for the own user, and for another user the
// incoming stream from `participant`, the record the caller found for that user (-2 without
// one). `out`
// keeps its record size; its other fields are cleared first.
// 0 when the audio or the video part is usable, -1 when neither is, -2 for an unknown user.
int NegotiateMediaFormat(const NegotiationParties& parties, std::string_view user,
                         MediaFormat* out);

}  // namespace morvelta
