// The session's home broker as its links show it: gone (the transport's dead-link check found
// every link down for its dead time) or back (a link made again after all had gone down).
// Without this the session would learn of a dead broker only from two status checks that time
// out, and of a restarted one never: its requests would just go through again.

#include "engine/net/transport/broker_link_report.h"
#include "engine/session/broker_session.h"

namespace morvelta {

void BrokerSession::OnBrokerLinks(const kx::Message& message) {
  const auto* report = dynamic_cast<const BrokerLinkPayload*>(message.payload.get());
  if (report == nullptr || !connected_ || switching_) return;
  // Other brokers carry no link of the session's: they are dropped at every link-up.
  if (report->broker != server_.home_broker) return;
  if (message.wparam == kBrokerLinksLost) {
    OnHomeLinksLost();
  } else if (message.wparam == kBrokerLinksBack) {
    OnHomeLinksBack(report->down_ms);
  }
}

void BrokerSession::OnHomeLinksLost() {
  const uint32_t word = status_word();
  const bool in_conference = (word & KXS_CONFERENCE) != 0;
  bool in_call = in_conference;
  for (const ConferenceRecord& slot : slots_) in_call = in_call || !slot.conference_name.empty();
  // Down already (the status checks found it first), with nothing left to end.
  if ((word & KXS_ONLINE) == 0 && !in_call) return;
  if (in_conference) {
    // Its media went with the broker, or go now: nobody relays them or keeps the call.
    const std::string& conference = slots_[current_slot_].conference_name;
    if (!conference.empty()) channels_->ResetConference(conference);
  }
  // As after two silent exchanges: the link is down and every slot cleared; the next answered
  // exchange raises it again.
  no_answer_ = kNoAnswerLinkDown;
  SetLinkState(false);
  if (in_conference) {
    call_end_pending_ = true;
    call_end_ms_ = clock_.NowMs();
  } else {
    Publish(in_call ? KXE_CALL_STATE : KXE_NOANSWER, 0);
  }
}

void BrokerSession::OnHomeLinksBack(uint32_t down_ms) {
  // A broker that came back holds no call whose media did not outlive its old links: it was
  // restarted, or another one took its name. Media that stayed connected throughout (a direct
  // path, or a relay whose links alone were closed) keep the call, as far as the links tell.
  if ((status_word() & KXS_CONFERENCE) != 0) {
    const std::string& conference = slots_[current_slot_].conference_name;
    if (!channels_->ConferenceConnectedFor(conference, down_ms)) EndCallWithBroker();
  }
  // What a connect does: ask whether the user is still logged in (automatic login answers
  // with the user's data); the call's flags follow the answer (OnUserLoggedin).
  CheckUserLoginStatus();
}

void BrokerSession::EndCallWithBroker() {
  const std::size_t current = current_slot_;
  if (current >= kIdleSlot) return;
  const std::string conference = slots_[current].conference_name;
  if (!conference.empty()) channels_->ResetConference(conference);
  ClearConferenceSlot(current);
  if (current == kOwnCallSlot) timers_.Cancel(kTimerHangupOwn);
  if (current == kInvitedSlot) timers_.Cancel(kTimerHangupInvited);
  call_end_pending_ = true;
  call_end_ms_ = clock_.NowMs();
}

void BrokerSession::PostPendingCallEnd() {
  if (!call_end_pending_ || kx::ElapsedMs(clock_.NowMs(), call_end_ms_) < kCallEndAfterMediaMs) {
    return;
  }
  call_end_pending_ = false;
  // The link stays as it is: down when it went with the broker.
  Publish(KXE_CALL_STATE, 0);
}

}  // namespace morvelta
