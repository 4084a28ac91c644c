#pragma once

// "CONFERENCE": the broker's side of one-to-one calls and of creating conferences.
//
//   "CreateConference"   answered (a reply) by "ConferenceCreated" {"Result" 1, "Name"
//                        "c<n>@<broker>"}; a hot conference (Type 5) is named by its "Name"
//                        ("<Name>@<broker>"), Result 412 when that name is held.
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
//   "Kick", "Ignore"     recorded.
// A call that is not accepted within its create's "Duration" (seconds) is deleted as by a
// hang-up (Age), and so is what a client created before when it creates again (a client holds
// one own call at a time). Requests from anyone but a conference's parties change nothing.
//
// Threads: OnEnvelope on any link thread, Age on the ageing thread, the control calls on
// control threads; one lock guards the state. Nothing is sent under the lock.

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

  explicit ConferenceService(Lookups lookups) : lookups_(std::move(lookups)) {}

  std::string_view Name() const override { return kConferenceServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

  // Deletes the calls whose ring time ended before `now`.
  void Age(ServiceContext& context, Clock::time_point now);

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
  // By name.
  std::vector<Summary> Conferences() const;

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
  };

  void OnCreate(const morvelta::TransportEnvelope& envelope, const Party& from,
                const morvelta::MessageContainer& body, ServiceContext& context);
  std::vector<Outgoing> OnInvite(const Party& from, const morvelta::MessageContainer& body);
  std::vector<Outgoing> OnAccept(const Party& from, const morvelta::MessageContainer& body);
  std::vector<Outgoing> OnReject(const Party& from, const morvelta::MessageContainer& body);
  std::vector<Outgoing> OnDelete(const Party& from, const std::string& name);
  // "ConferenceDeleted" to every party of a conference being dropped.
  static void Deleted(const std::string& name, const Conference& conference,
                      std::vector<Outgoing>& out);
  // True when `user` is a party of a conference held now.
  bool InACallLocked(const std::string& user) const;
  void SendAll(std::vector<Outgoing> messages, ServiceContext& context);

  Lookups lookups_;
  std::atomic<bool> offer_direct_{true};
  std::atomic<uint32_t> next_id_{1};
  mutable std::mutex mutex_;
  uint32_t next_conference_ = 1;
  std::map<std::string, Conference> conferences_;
  std::vector<Record> recorded_;
};

}  // namespace kxbroker
