// The session's status: the word it reports to the program, the link state and the move to
// the next broker when the home broker stays silent.

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/servers/setting_io.h"
#include "engine/session/broker_session.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"

namespace morvelta {
namespace {

// What a post made for a queued chat text or command keeps of the word.
constexpr uint32_t kChatPostMask = 0x0FBF0000;
constexpr uint32_t kCommandPostMask = 0x0F7F0000;
constexpr uint32_t kCodeMask = 0xFFFF;

}  // namespace

void BrokerSession::OnTimeout(uint32_t& code) {
  uint8_t failure = 0;
  int64_t seconds = 0;
  transport_.GetConnectFailure(server_.home_broker.c_str(), &failure, &seconds);
  if (failure == kConnectFailureRefused) {
    SetLinkState(false);
    code = KXE_CONNECT_REFUSED;
    return;
  }
  if (failure == kConnectFailureNameRefused) {
    // The broker does not take the own name: a fresh temporary one, and connect again.
    own_.endpoint_name = MakeTemporaryName(random_);
    LoadServerConfiguration(nullptr);
    const int connected = Connect();
    SetLinkState(false);
    code = connected == 0 ? KXE_TIMEOUT : KXE_TRANSPORT_ERROR;
    return;
  }
  if (failure == kConnectFailureTryAgain) SetLinkState(false);
  ++no_answer_;
  if (lost_checks_ < kLostChecksBeforeNextBroker) {
    code = kResultAlive;
    return;
  }
  lost_checks_ = 0;
  ++servers_tried_;
  const std::string next = server_.brokers.NextAfter(server_.home_broker);
  if (!next.empty()) server_.home_broker = next;
  UpdateBrokerNames(false);
  code = static_cast<std::size_t>(servers_tried_) < server_.brokers.size() ? KXE_NEXT_SERVER
                                                                           : KXE_NO_SERVER;
}

void BrokerSession::PostStatus(uint32_t code, intptr_t detail) {
  // The first three steps are alternatives: what the time-out step decided (a link taken
  // down, a reconnect, a count) must not be undone by raising the link again.
  if (code == KXE_TIMEOUT) {
    OnTimeout(code);
  } else if (code == KXE_NOANSWER) {
    ++no_answer_;
  } else {
    no_answer_ = 0;
    SetLinkState(true);
  }
  if (no_answer_ >= kNoAnswerLinkDown) SetLinkState(false);
  Publish(code, detail);
}

void BrokerSession::Publish(uint32_t code, intptr_t detail) {
  uint32_t word = 0;
  {
    std::lock_guard lock(lock_);
    status_word_ = (status_word_ & ~kCodeMask) | (code & kCodeMask);
    word = status_word_;
  }
  last_code_ = code;
  if (word & KXS_INVITED) timers_.Cancel(kTimerDirectProbe);

  if (word & KXS_CHAT) {
    {
      std::lock_guard lock(lock_);
      status_word_ &= ~static_cast<uint32_t>(KXS_CHAT);
    }
    PostToHost(WM_KX_EVENT, (word & kChatPostMask) | KXS_CHAT, newest_chat_id_);
  } else if (word & KXS_COMMAND) {
    {
      std::lock_guard lock(lock_);
      status_word_ &= ~static_cast<uint32_t>(KXS_COMMAND);
    }
    PostToHost(WM_KX_EVENT, (word & kCommandPostMask) | KXS_COMMAND, newest_command_id_);
  } else if (IsHostEventCode(code)) {
    // Nobody logged in: the program reads no stale lists after this report.
    if ((word & KXS_LOGGEDIN) == 0) ClearCache();
    PostToHost(WM_KX_EVENT, word, detail);
  }
  // An accepted conference connects its media now, on this thread.
  if ((status_word() & KXS_CONFERENCE) != 0 && slots_[current_slot_].state == kSlotStateAccepted) {
    ConnectMedia();
  }
}

void BrokerSession::SetLinkState(bool up) {
  if (!up) {
    SetWord(0);
    login_answered_ = false;
    // The other party's names are read under the lock on the program's thread.
    for (std::size_t index = 0; index < kConferenceSlots; ++index) ResetSlot(index);
    {
      std::lock_guard lock(lock_);
      current_slot_ = kIdleSlot;
    }
    UpdateBrokerNames(false);
    return;
  }
  if ((status_word() & KXS_ONLINE) == 0) {
    const std::string code = server_.home_broker.substr(0, config::kServerCodeChars);
    if (!code.empty() && ConfigKey::IsValidComponent(code)) {
      ConfigKey code_key(ConfigKey::kCurrentUser,
                         (std::string(config::kKeyServers) + "\\" + code).c_str(), false, true);
      servers::WriteText(code_key, config::kHomeBroker, server_.home_broker);
    }
    for (const std::string& broker : server_.brokers.names()) {
      if (broker != server_.home_broker) transport_.DropEndpoint(broker.c_str());
    }
    SendGetAppProps();
    SendLinkReports();
  }
  RaiseFlags(KXS_ONLINE);
  servers_tried_ = 0;
  lost_checks_ = 0;
}

}  // namespace morvelta
