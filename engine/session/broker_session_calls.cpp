// The exports and node commands that reach the session: the readers copy under the session
// lock on the caller's thread, everything else runs on the session thread.

#include <cstring>
#include <optional>
#include <string>

#include "engine/core/config/config_values.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/group_messages.h"
#include "engine/session/media_negotiation.h"
#include "engine/session/presence_constants.h"

namespace morvelta {

// Checks and unpacks arguments on the caller's side, then hands a lambda to OnSessionThread, whose
// result becomes the return value. The lambdas hold the caller's locals and output pointers by
// reference, so the caller has to stay until they have run. OnCommand matches a node command by
// its exact name and ends in session methods such as PlaceCall, InviteToGroup and
// SetInputBandwidth.
int BrokerSession::GetMyName(char* user, char* display, char* third) const {
  std::lock_guard lock(lock_);
  if (user != nullptr) CopyTextBounded(own_.user_name, user, kNameBufferBytes);
  if (display != nullptr) CopyTextBounded(own_.display_name, display, kNameBufferBytes);
  if (third != nullptr) third[0] = '\0';
  return own_.rights;
}

int BrokerSession::GetAutoLogin() const {
  std::lock_guard lock(lock_);
  return own_.auto_login;
}

int BrokerSession::SetClientCaps(const MediaFormat& send_format) {
  return OnSessionThread(
      [&] {
        // The bandwidth is read before the reset and passed back in, so the value last set through
        // SetInputBandwidth goes into the fresh caps.
        own_.caps.ResetOwn(own_.caps.bandwidth_kbps());
        own_.caps.SetMediaFormat(send_format);
        return 0;
      },
      KXE_BUSY);
}

int BrokerSession::NegotiateMediaFormat(const char* user, MediaFormat* out) {
  if (user == nullptr || out == nullptr) return kNegotiationUnknownUser;
  return OnSessionThread(
      [&] {
        const ConferenceRecord& current = slots_[current_slot_];
        NegotiationParties parties;
        parties.conference_kind = current.kind;
        parties.own_user = own_.user_name;
        parties.own = &own_.caps;
        parties.other_user = current.user_name;
        parties.other = &current.caps;
        // In a group conference another user is one of the participants.
        std::optional<ClientCaps> participant;
        // The optional is declared outside this block because parties keeps a pointer into it
        // until the negotiation below. A user who is not among the peers leaves that pointer as it
        // was.
        if (!IsOnePeerConference(current.kind) && user != own_.user_name) {
          participant = current.peers.CapsOf(user);
          if (participant) parties.participant = &*participant;
        }
        // Qualified, since the bare name would find this member function instead of the free one.
        return morvelta::NegotiateMediaFormat(parties, user, out);
      },
      kNegotiationNotUsable);
}

// Must run on the session thread, as it makes no hop of its own. Both bounds are accepted; a value
// outside them, too low as well as too high, becomes the maximum.
void BrokerSession::SetInputBandwidth(int32_t kbps) {
  if (kbps < config::kInputBandwidthMinKbps || kbps > config::kInputBandwidthMaxKbps) {
    kbps = config::kInputBandwidthMaxKbps;
  }
  own_.caps.set_bandwidth_kbps(kbps);
}

int BrokerSession::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command != nullptr && std::strcmp(command, kCommandUserStatus) == 0) {
    std::string call_id;
    if (op != kOpExecute || value == nullptr || !value->ToString(&call_id)) {
      return kNodeUnknownCommand;
    }
    return OnSessionThread(
        [&] {
          GetUserStatus(call_id);
          return static_cast<int>(kNodeDone);
        },
        kCommandFailed);
  }
  if (command != nullptr && std::strcmp(command, kCommandCall) == 0) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    // [kind, name, password?]
    int32_t kind = 0;
    std::string name;
    std::string password;
    // The size is tested before any element is read. Two elements leave the password empty, a
    // third must convert to text, and further ones are ignored.
    if (value == nullptr || !value->IsArrayOfVariants() || value->array().size() < 2 ||
        !value->array()[0].ReadInteger(&kind) || !value->array()[1].ToString(&name) ||
        (value->array().size() > 2 && !value->array()[2].ToString(&password))) {
      return kNodeBadArgument;
    }
    return OnSessionThread(
        [&] {
          const int placed = PlaceCall(kind, name, password);
          // A busy session and a kind that cannot be placed look the same to the node, because
          // every nonzero result of PlaceCall is folded into kNodeBadArgument.
          return placed == 0 ? static_cast<int>(kNodeDone) : static_cast<int>(kNodeBadArgument);
        },
        kNodeBadArgument);
  }
  if (command != nullptr && std::strcmp(command, kCommandProperty) == 0) {
    return OnPropertyCommand(op, value);
  }
  if (command != nullptr && std::strcmp(command, kCommandInvite) == 0) {
    std::string call_id;
    if (op != kOpExecute || value == nullptr || !value->ToString(&call_id)) {
      return kNodeUnknownCommand;
    }
    return OnSessionThread(
        [&] {
          InviteToGroup(call_id);
          return static_cast<int>(kNodeDone);
        },
        kCommandFailed);
  }
  if (command == nullptr || std::strcmp(command, config::kInputBandwidth) != 0) {
    return kNodeUnknownCommand;
  }
  if (op != kOpSet && op != kOpGet) return kNodeUnknownCommand;
  if (value == nullptr) return kNodeBadArgument;
  int32_t kbps = 0;
  if (op == kOpSet && !value->ReadInteger(&kbps)) return kNodeBadArgument;
  return OnSessionThread(
      [&] {
        if (op == kOpSet) {
          // An out-of-range rate is still answered with kNodeDone: it is stored as the maximum,
          // which a later get returns.
          SetInputBandwidth(kbps);
        } else {
          value->SetI4(own_.caps.bandwidth_kbps());
        }
        return static_cast<int>(kNodeDone);
      },
      kCommandFailed);
}

}  // namespace morvelta
