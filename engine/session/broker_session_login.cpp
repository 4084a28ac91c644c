// The login answer ("UserLoggedin"): the own user, the login flag and the broker's clock.

#include <chrono>

#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/system_time.h"

namespace morvelta {
namespace {

std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

}  // namespace

uint32_t BrokerSession::OnUserLoggedin(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  uint32_t code = KXE_LOGIN_STATE;
  {
    std::lock_guard lock(lock_);
    switch (result) {
      case kLoginResultLoggedIn: {
        // The word becomes the login flag alone: the link is raised again by the report, and
        // with it the link-up reports.
        status_word_ = KXS_LOGGEDIN;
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
        // The own user joins the user-list cache, the configuration is sent and the address
        // book asked for here once the session has them.
        break;
      }
      case kLoginResultStillLoggedIn:
        status_word_ |= KXS_LOGGEDIN;
        own_.ForgetPassword();
        break;
      case kLoginResultNotLoggedIn:
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        break;
      case kLoginResultRefused:
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        code = KXE_LOGIN_REFUSED;
        break;
      case kLoginResultUnknownEndpoint:
        // With a key the endpoint registers anew once the session registers endpoints; until
        // then the login stays refused and the stored key stays.
        status_word_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
        code = KXE_LOGIN_REFUSED;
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
  timers_.Cancel(kTimerLogin);
  timers_.Cancel(kTimerLoginStatus);
  login_answered_ = true;
  return code;
}

}  // namespace morvelta
