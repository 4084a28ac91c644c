#pragma once

// "CONFERENCE": the broker's side of one-to-one calls and of creating conferences; group
// conferences (group_conference.h) are routed from here.
//
//   "CreateConference"   answered (a reply) by "ConferenceCreated" {"Result" 1, "Name"
//                        "c<n>@<broker>"}; a hot conference (Type 5), and a public, free or
//                        VIP one (Types 4, 2, 7) that gives a "Name", is named by it
//                        ("<Name>@<broker>", a leading "@c_" taken off; the "Name" as given
//                        joins it too), Result 412 when that name is held, 411 when the
//                        broker holds too many. Types 2, 4, 5 and 7 open a group room whose
//                        owner gets the pushed "Join" answer after the reply; Type 3 stays a
//                        call that others may join as a group room.
//   "Invite"             from the creator: the callee is found by "CallId". Unknown → "Reject"
//                        Cause 5 to the caller, not logged in → 3, a party of another call →
//                        2. Else the callee gets "Invite" {"Conference", "Name" the caller's
//                        user, "DirectConnect", "NeedConnectInfo", "ClientCaps"} and the caller
//                        "UserAccessibleOn" {the callee's user, its endpoint}; while the
//                        direct path is offered "NeedConnectInfo" is true and the callee gets
//                        "UserAccessibleOn" {the caller's user, its endpoint} too.
//   "Accept"             from the callee: the caller gets "Accept" {"Conference", "Name" the
//                        callee's user, "ClientCaps", "DirectConnect" as the callee sent it},
//                        the callee "Accept" {"Conference", "DirectConnect" mirrored: 1 and 2
//                        swap}.
//   "Reject"             from the callee: the caller gets "Reject" {"Conference", "CallId"
//                        the callee's, "Cause" 0}; the conference is dropped.
//   "Hangup", "DeleteConference"  from a party: "ConferenceDeleted" {"Result" 0, "Name"} to
//                        every party; the conference is dropped.
//   "Ping"               not answered.
//   "Kick", "Ignore"     recorded, and applied to the owner's group room.
//   "Join", "ReqInvite", "ConnectReceiver", a group "Invite" (one with "Type"), a room owner's
//                        "Reject", a member's "Hangup": the group side; "Join" is answered
//                        with a reply.
// A call that is not accepted within its create's "Duration" (seconds) is deleted as by a
// hang-up (Age), and so is what a client created before when it creates again (a client holds
// one own call at a time). A client that has left (its links stayed away, PartyGone) ends its
// calls as by its hang-up and leaves its group rooms as by its own leave. Requests from anyone
// but a conference's parties change nothing.
//
// Threads: OnEnvelope on any link thread, Age on the ageing thread, Ban on a link thread, the
// control calls on control threads; one lock guards the state. Nothing is sent under it, but a
// second lock (the turn) is held from a change to its last send, so that every client hears
// the changes in the order they were made (sending only queues).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_service.h"
#include "tools/broker/group_conference.h"

namespace kxbroker {

inline constexpr char kConferenceServiceName[] = "CONFERENCE";
// A one-to-one call rings this long when its create gives no "Duration".
inline constexpr int32_t kDefaultRingSeconds = 30;

class ConferenceService final : public BrokerService {
 public:
  using Clock = std::chrono::steady_clock;
  // The user logged in on an endpoint, the endpoint a user is logged in on, and the user a
  // call id belongs to.
  struct Lookups {
    std::function<std::optional<std::string>(const std::string& endpoint)> user_of;
    std::function<std::optional<std::string>(const std::string& user)> endpoint_of;
    std::function<std::optional<std::string>(const std::string& call_id)> user_by_call_id;
  };

  // What the group side needs besides its lookups: the relay told of the stream names handed
  // out and taken back.
  struct GroupHooks {
    GroupLookups lookups;
    std::function<void(const std::string& conference, const std::string& stream)> stream_opened;
    std::function<void(const std::string& conference, const std::string& stream)> stream_closed;
  };

  ConferenceService(Lookups lookups, GroupHooks group)
      : lookups_(std::move(lookups)),
        group_hooks_(std::move(group)),
        groups_(group_hooks_.lookups) {}

  std::string_view Name() const override { return kConferenceServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

  // Deletes the calls whose ring time ended before `now`.
  void Age(ServiceContext& context, Clock::time_point now);
  // `endpoint` has left: its calls are deleted (the other party hears "ConferenceDeleted") and
  // it leaves its group rooms.
  void PartyGone(const std::string& endpoint, ServiceContext& context);

  // Whether invitations offer the direct path (the default).
  void SetOfferDirect(bool on) { offer_direct_ = on; }
  // A "Kick" or "Ignore" taken.
  struct Record {
    std::string method;
    std::string conference;
    std::string user;
  };
  // A conference held; callee "-" before the invitation.
  struct Summary {
    std::string name;
    std::string caller;
    std::string callee;
    bool accepted = false;
  };
  // Oldest first.
  std::vector<Record> Recorded() const;
  // By name; group rooms with their owner as the caller.
  std::vector<Summary> Conferences() const;
  std::vector<GroupSummary> Groups() const { return groups_.Rooms(); }

  // "Ban" of `user` by the user logged in on `endpoint` (from "USER_PRESENCE").
  void Ban(const std::string& endpoint, const std::string& user, ServiceContext& context);

 private:
  struct Party {
    std::string endpoint;
    std::string user;
  };
  struct Conference {
    Party creator;
    int32_t type = 0;
    std::optional<Party> callee;
    std::string callee_call_id;
    bool accepted = false;
    Clock::time_point ring_end;
    std::chrono::seconds ring_time{kDefaultRingSeconds};
  };
  // One message for one endpoint.
  struct Outgoing {
    std::string endpoint;
    std::vector<uint8_t> body;
    std::string service = kConferenceServiceName;
  };

  void OnCreate(const morvelta::TransportEnvelope& envelope, const Party& from,
                const morvelta::MessageContainer& body, ServiceContext& context);
  std::vector<Outgoing> OnInvite(const Party& from, const morvelta::MessageContainer& body);
  std::vector<Outgoing> OnAccept(const Party& from, const morvelta::MessageContainer& body);
  // False when `from` is no callee of such a call.
  bool OnReject(const Party& from, const morvelta::MessageContainer& body,
                std::vector<Outgoing>& out, GroupEffects& effects);
  std::vector<Outgoing> OnDelete(const Party& from, const std::string& name, GroupEffects& effects);
  // "ConferenceDeleted" to every party of a conference being dropped; the group room riding on
  // it ends too.
  void Deleted(const std::string& name, const Conference& conference, std::vector<Outgoing>& out,
               GroupEffects& effects);
  // The name a create asks for; empty when the broker picks one.
  std::string CreatedNameLocked(int32_t type, const std::string& given, ServiceContext& context);
  // Sends `reply` (when not empty) and the effects in their order.
  void Apply(GroupEffects effects, std::vector<uint8_t> reply, ServiceContext& context);
  // True when `user` is a party of a conference held now.
  bool InACallLocked(const std::string& user) const;
  void SendAll(std::vector<Outgoing> messages, ServiceContext& context);

  Lookups lookups_;
  const GroupHooks group_hooks_;
  GroupConference groups_;
  std::atomic<bool> offer_direct_{true};
  std::atomic<uint32_t> next_id_{1};
  std::mutex turn_;
  mutable std::mutex mutex_;
  uint32_t next_conference_ = 1;
  std::map<std::string, Conference> conferences_;
  std::vector<Record> recorded_;
};

}  // namespace kxbroker
