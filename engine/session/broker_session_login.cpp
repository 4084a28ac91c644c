// The login answer ("UserLoggedin"): the own user, the login flag and the broker's clock.

#include <chrono>

#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/session_results.h"
#include "engine/session/system_time.h"

namespace morvelta {
namespace {

std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

}  // namespace

uint32_t BrokerSession::OnUserLoggedin(const MessageContainer& body, bool login_answer) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  uint32_t code = KXE_LOGIN_STATE;
  bool learn_own_user = false;
  bool register_again = false;
  // A status check answered during a call (its links came back and the call outlived them): a
  // user still logged in keeps the call; one who is not logged in has none.
  const bool call_checked =
      !login_answer && (status_word() & KXS_CONFERENCE) != 0 && current_slot_ < kIdleSlot;
  if (call_checked && result != kLoginResultLoggedIn && result != kLoginResultStillLoggedIn) {
    EndCallWithBroker();
  }
  {
    std::lock_guard lock(lock_);
    switch (result) {
      case kLoginResultLoggedIn: {
        // The word becomes the login flag alone (but for a call the check kept): the link is
        // raised again by the report, and with it the link-up reports.
        status_word_ = KXS_LOGGEDIN | (call_checked ? status_word_ & kCallFlags : 0);
        own_.ClearOwnUser();
        own_.user_name = TextOf(body, kKeyUserName);
        own_.display_name = TextOf(body, kKeyDisplayName);
        own_.call_id = TextOf(body, kKeyCallId);
        int32_t rights = 0;
        if (body.GetInt(kKeyRights, rights)) own_.rights = rights;
        bool auto_login = false;
        own_.auto_login =
            body.GetBool(kKeyAutoLogin, auto_login) ? (auto_login ? 1 : 0) : kAutoLoginUnknown;
        uint32_t length = 0;
        const uint8_t* time = body.GetBinary(kKeyTime, length);
        clock_offset_ticks_ =
            time != nullptr
                ? ClockOffsetTicks(TicksOf(std::chrono::system_clock::now()), {time, length})
                : 0;
        users_->SetClockOffset(clock_offset_ticks_);
        users_->LearnUser(own_.user_name, own_.display_name, own_.call_id);
        learn_own_user = true;
        break;
      }
      case kLoginResultStillLoggedIn:
        status_word_ |= KXS_LOGGEDIN;
        break;
      case kLoginResultNotLoggedIn:
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        break;
      case kLoginResultRefused:
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        code = KXE_LOGIN_REFUSED;
        break;
      case kLoginResultUnknownEndpoint:
        // The broker no longer knows the key: with one, it is dropped and the endpoint
        // registers again before the login is repeated.
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        code = KXE_LOGIN_REFUSED;
        register_again = !server_.key.empty();
        break;
      case kLoginResultServerBusy:
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        code = KXE_SERVER_BUSY;
        break;
      default:
        code = KXE_BAD_RESULT;
        break;
    }
  }
  // A status check's answer may cross a login still on its way: that login keeps its
  // time-out and its password until its own answer.
  if (login_answer) {
    timers_.Cancel(kTimerLogin);
    login_request_id_ = 0;
  }
  timers_.Cancel(kTimerLoginStatus);
  login_answered_ = true;

  if (register_again) {
    server_.ClearKey();
    if (SendLogin() == 0) code = kResultLoginRepeated;
  } else if (login_answer || !login_outstanding_) {
    EndLogin();
  }
  if (learn_own_user) {
    UpdateConfiguration();
    SearchAddressBook("", KXL_BOOK);
  }
  return code;
}

}  // namespace morvelta
