// TKXCore: the hidden window's messages. The status word is decoded edge by edge against the
// word remembered from the last message, in a fixed order of steps that each see the changes
// of the earlier ones; then the event number selects one action.

#include <QtGlobal>
#include <cassert>
#include <cstring>
#include <exception>

#include "client/components/core/buffer_text.h"
#include "client/components/core/core_constants.h"
#include "client/components/core/imulti_conf_listener.h"
#include "client/components/core/tkx_core.h"

namespace brisvane {
namespace {

// Event numbers (the low twelve bits of the engine's KXE_ codes) the decoding acts on.
constexpr uint32_t Number(uint32_t code) { return code & kEventNumberMask; }
constexpr uint32_t kListReadyFirst = Number(KXE_LIST_READY(KXL_BOOK));
constexpr uint32_t kListReadyLast = Number(KXE_LIST_READY(KXL_USERSTATUS));
constexpr uint32_t kListReadyStep = Number(KXE_LIST_READY(2)) - Number(KXE_LIST_READY(1));

// The warning of an event number, or nothing.
struct Warning {
  uint32_t number;
  TWarningNotify warning;
  bool ends_login;
};
constexpr Warning kWarnings[] = {
    {Number(KXE_TRANSPORT_ERROR), wnFatalError, true},
    {Number(KXE_CONNECT_REFUSED), wnVersionUnsupported, false},
    {Number(KXE_NO_SERVER), wnServerUnreachable, false},
    {Number(KXE_LOGIN_INVALID), wnLoginFailed, true},
    {Number(KXE_REGISTRATION_FAILED), wnRegistrationFailed, true},
    {Number(KXE_LOGIN_REFUSED), wnLoginRejected, true},
    {Number(KXE_LOGGED_ELSEWHERE), wnDuplicateLogin, false},
    {Number(KXE_SERVER_BUSY), wnServerBusy, true},
};

// Numbers that also end a login on its way: the engine ends an unanswered login with its
// timer (KXE_NOANSWER) and a failed registration with a transport error, a time-out, an
// unreadable reply or an unknown result.
constexpr uint32_t kLoginEnders[] = {Number(KXE_TRANSPORT_ERROR), Number(KXE_TIMEOUT),
                                     Number(KXE_NOANSWER), Number(KXE_BAD_REPLY),
                                     Number(KXE_BAD_RESULT)};

struct Break {
  uint32_t number;
  TCallBreakReason reason;
};
constexpr Break kBreaks[] = {
    {Number(KXE_BREAK_NO_RESOURCES), cbNoResources},
    {Number(KXE_BREAK_NO_RESOURCES_JOIN), cbNoResources},
    {Number(KXE_BREAK_ACCESS_DENIED), cbAccessDenied},
    {Number(KXE_BREAK_NO_CREDITS), cbNoCredits},
    {Number(KXE_BREAK_BUSY), cbBusy},
    {Number(KXE_BREAK_NOT_FOUND), cbUserNotFound},
    {Number(KXE_BREAK_UNAVAILABLE), cbNotAvailable},
    {Number(KXE_BREAK_REJECTED), cbLineBusy},
    {Number(KXE_BREAK_FULL), cbConferenceFull},
    {Number(KXE_BREAK_SERVER_BUSY), cbServerBusy},
    {Number(KXE_BREAK_ENDED), cbConferenceEnded},
    {Number(KXE_BREAK_HANGUP), cbConferenceClosed},
    {Number(KXE_BREAK_NOT_STARTED), cbConferenceNotActive},
    {Number(KXE_BREAK_NAME_EXISTS), cbConferenceExists},
    {Number(KXE_BREAK_BAD_PASSWORD), cbBadConferencePassword},
    {Number(KXE_BREAK_SERVER_BUSY_CREATE), cbServerFull},
};

// Address-book results: the TBookMessages kind of each number.
struct BookResult {
  uint32_t number;
  int32_t kind;
};
constexpr BookResult kBookResults[] = {
    {Number(KXE_BOOK_DONE), 0},      {Number(KXE_BOOK_NOT_FOUND), 1},
    {Number(KXE_BOOK_NOT_VALID), 2}, {Number(KXE_BOOK_DUPLICATE), 3},
    {Number(KXE_BOOK_DB_ERROR), 4},  {Number(KXE_BOOK_FAILED), 4},
};

// Any other number with one of these bits is a generic warning; the rest (0, 64, 128, 144,
// 160, 512, 528, 1024) pass silently.
constexpr uint32_t kGenericMask = 0xF;

// A chat or command text and its sender, as the engine copies them.
struct ChatTexts {
  char sender[KX_CHAT_TEXT_BYTES] = {};
  char text[KX_CHAT_TEXT_BYTES] = {};
};

}  // namespace

void TKXCore::Dispatch(const HostMessage& message) {
  // A nested event loop inside an event would decode the next word against the remembered
  // word of the unfinished one.
  assert(!dispatching_ && "a TKXCore event handler ran a nested event loop");
  dispatching_ = true;
  try {
    if (message.msg == WM_KX_EVENT) {
      WmKxEvent(message);
    } else if (message.msg == WM_KX_MEDIA) {
      WmKxMedia(message);
    }
  } catch (const std::exception& e) {
    qWarning("TKXCore: message 0x%x (0x%llx) failed: %s", message.msg,
             static_cast<unsigned long long>(message.wparam), e.what());
  } catch (...) {
    qWarning("TKXCore: message 0x%x (0x%llx) failed", message.msg,
             static_cast<unsigned long long>(message.wparam));
  }
  dispatching_ = false;
}

void TKXCore::WmKxEvent(const HostMessage& message) {
  // Before Start and after Stop there is no engine to ask (a message left queued).
  if (closing_ || !Started()) return;
  DecodeStatus(static_cast<uint32_t>(message.wparam), message.lparam);
}

void TKXCore::DecodeStatus(uint32_t word, intptr_t lparam) {
  const uint32_t number = word & kEventNumberMask;
  // A refused account stays logged in until the logout's answer: its bit is no news.
  if (account_refused_) {
    if ((word & KXS_LOGGEDIN) != 0) {
      word &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
    } else {
      account_refused_ = false;
    }
  }
  const auto rises = [&](uint32_t bit) { return (word & bit) != 0 && (remembered_ & bit) == 0; };
  const auto falls = [&](uint32_t bit) { return (word & bit) == 0 && (remembered_ & bit) != 0; };

  if (rises(KXS_ONLINE)) {  // 1
    remembered_ |= KXS_ONLINE;
    SetCallState(csConnected);
  }
  if (rises(KXS_LOGGEDIN)) {  // 2
    remembered_ |= KXS_LOGGEDIN;
    if (ReadMyInfo()) {
      if (state_ == csConnected) SetCallState(csLoggedIn);
    } else {
      engine_.KXLogoutServer(handle());
      Warn(wnInvalidAccount);
      word &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
      account_refused_ = true;
    }
  }
  if (rises(KXS_JOINREQUEST)) {  // 3
    if (state_ == csInConference && OnIncommingQuery) {
      remembered_ |= KXS_JOINREQUEST;
      OnIncommingQuery(*this, true, itJoinRequest);
    } else {
      word &= ~static_cast<uint32_t>(KXS_JOINREQUEST);
      engine_.KXRejectProtocolConnect(handle());
    }
  }
  if (rises(KXS_INVITED)) {  // 4
    if (state_ == csLoggedIn && OnIncommingQuery) {
      remembered_ |= KXS_INVITED;
      OnIncommingQuery(*this, true, number == Number(KXE_GROUP_INVITE) ? itInvitation : itCall);
    } else {
      word &= ~static_cast<uint32_t>(KXS_INVITED);
      engine_.KXRejectProtocolConnect(handle());
    }
  }
  if (rises(KXS_CONFERENCE)) {  // 5
    is_owner_ = false;
    if (state_ == csCalling) {
      hand_shake_success_ = true;
      is_owner_ = number == Number(KXE_JOINED_AS_OWNER);
      conference_peer_ = GetOtherID();
    } else {
      word &= ~static_cast<uint32_t>(KXS_CONFERENCE);
    }
  }
  if (falls(KXS_CONFERENCE)) {  // 6
    remembered_ &= ~static_cast<uint32_t>(KXS_CONFERENCE);
    echo_state_ = 1;
    engine_.KXSetEchoMode(handle(), 0);
    is_owner_ = false;
    hand_shake_success_ = false;
    switch (state_) {
      case csCalling:
        BreakCall(cbCancelled);
        break;
      case csInConference:
        SetCallState(csEnding);
        SetCallState(csLoggedIn);
        break;
      case csEnding:
        SetCallState(csLoggedIn);
        break;
      default:
        break;
    }
  }
  if (falls(KXS_JOINREQUEST)) {  // 7
    remembered_ &= ~static_cast<uint32_t>(KXS_JOINREQUEST);
    if (OnIncommingQuery) OnIncommingQuery(*this, false, itJoinRequest);
  }
  if (falls(KXS_INVITED)) {  // 8
    remembered_ &= ~static_cast<uint32_t>(KXS_INVITED);
    if (OnIncommingQuery) OnIncommingQuery(*this, false, itCall);
  }
  if (falls(KXS_LOGGEDIN)) {  // 9
    remembered_ &= ~static_cast<uint32_t>(KXS_LOGGEDIN);
    if (state_ == csCalling) BreakCall(cbConnectionLost);
    ClearMyInfo();
    SetCallState(csConnected);
  }
  if (falls(KXS_ONLINE)) {  // 10
    remembered_ &= ~static_cast<uint32_t>(KXS_ONLINE);
    logging_in_ = false;
    SetCallState(csOffline);
  }
  if ((word & KXS_CHAT) != 0 && OnMessage) {  // 11
    TakeChat(lparam);
    lparam = 0;
  }
  if ((word & KXS_COMMAND) != 0 && OnCommand) {  // 12
    TakeCommand(lparam);
    lparam = 0;
  }
  remembered_ = word & kStatusBitsMask;  // 13
  ActOnEvent(number, lparam);            // 14
}

void TKXCore::TakeChat(intptr_t lparam) {
  ChatTexts texts;
  const int type =
      engine_.KXGetChatMessage(handle(), static_cast<int>(lparam), texts.sender, texts.text);
  // An id the engine no longer keeps.
  if (type == -1 || state_ != csInConference) return;
  const std::string text = BufferText(texts.text, KX_CHAT_TEXT_BYTES);
  OnMessage(*this, type == 1, QByteArray(text.data(), static_cast<qsizetype>(text.size())),
            BufferText(texts.sender, KX_CHAT_TEXT_BYTES));
}

void TKXCore::TakeCommand(intptr_t lparam) {
  ChatTexts texts;
  engine_.KXGetCommandMessage(handle(), static_cast<int>(lparam), texts.sender, texts.text);
  const std::string text = BufferText(texts.text, KX_CHAT_TEXT_BYTES);
  const std::string sender = BufferText(texts.sender, KX_CHAT_TEXT_BYTES);
  // A chat post keeps a pending command bit: no command came with it.
  if (text.empty() || state_ != csInConference) return;
  if (text == kEchoOn) {
    engine_.KXSetEchoMode(handle(), 3);
    SendCommand(kEchoOnCommit, sender);
  } else if (text == kEchoOff) {
    engine_.KXSetEchoMode(handle(), 0);
    SendCommand(kEchoOffCommit, sender);
  } else if (text == kEchoOnCommit) {
    echo_state_ = 0;
    Warn(wnEchoChanged);
  } else if (text == kEchoOffCommit) {
    echo_state_ = 1;
    Warn(wnEchoChanged);
  } else {
    OnCommand(*this, QByteArray(text.data(), static_cast<qsizetype>(text.size())), sender);
  }
}

void TKXCore::ActOnEvent(uint32_t number, intptr_t lparam) {
  for (const uint32_t ender : kLoginEnders) {
    if (number == ender) logging_in_ = false;
  }
  for (const Warning& warning : kWarnings) {
    if (number != warning.number) continue;
    if (warning.ends_login) logging_in_ = false;
    Warn(warning.warning);
    return;
  }
  for (const Break& item : kBreaks) {
    if (number == item.number) {
      BreakCall(item.reason);
      return;
    }
  }
  for (const BookResult& result : kBookResults) {
    if (number == result.number) {
      if (OnBookResult) OnBookResult(*this, result.kind, static_cast<int32_t>(lparam));
      return;
    }
  }
  if (number == Number(KXE_PARTICIPANT_JOINED)) {
    TellListeners<IMultiConfListener>([&](IMultiConfListener& l) { l.ReceiverAdded(lparam); });
  } else if (number == Number(KXE_PARTICIPANT_CHANGED)) {
    TellListeners<IMultiConfListener>([&](IMultiConfListener& l) { l.ReceiverChanged(lparam); });
  } else if (number == Number(KXE_PARTICIPANT_LEFT)) {
    TellListeners<IMultiConfListener>([&](IMultiConfListener& l) { l.ReceiverRemoved(lparam); });
  } else if (number == Number(KXE_SERVER_PROPERTIES)) {
    Warn(wnPropertiesReceived);
  } else if (number >= kListReadyFirst && number <= kListReadyLast &&
             (number - kListReadyFirst) % kListReadyStep == 0) {
    ListReady(KXL_BOOK + (number - kListReadyFirst) / kListReadyStep);
  } else if ((number & kGenericMask) != 0) {
    Warn(wnGeneric);
  }
}

void TKXCore::ListReady(uint32_t kind) {
  std::lock_guard lock(user_list_lock_);
  LoadUserList(kind);
  if (kind == KXL_USERINFO) {
    if (!user_list_.empty() && OnUserDetail) OnUserDetail(*this, user_list_.front().id);
  } else if (OnUserListReady) {
    OnUserListReady(*this, kind, user_list_);
  }
}

void TKXCore::LoadUserList(uint32_t kind) {
  if (closing_ || !Started()) return;
  std::lock_guard lock(user_list_lock_);
  const KXUserEntry* table = nullptr;
  engine_.KXGetLoggedUsersList(handle(), &table, static_cast<int>(kind));
  user_list_.clear();
  if (table == nullptr || state_ < csLoggedIn) return;
  const auto text = [](const char* p) {
    return p == nullptr ? std::string() : std::string(p, strnlen(p, kMaxUserListTextBytes));
  };
  // The table is the engine's until its next call for this kind: copied at once, never kept.
  for (size_t i = 0; i < kMaxUserListRows && table[i].user_name != nullptr; ++i) {
    const KXUserEntry& entry = table[i];
    UserListRow row;
    row.id = text(entry.user_name);
    const std::string display = text(entry.display_name);
    row.display_name = QString::fromUtf8(display.data(), static_cast<qsizetype>(display.size()));
    row.third = text(entry.call_id);
    row.status = static_cast<int32_t>(entry.status);
    row.time = text(entry.time);
    user_list_.push_back(std::move(row));
  }
}

void TKXCore::WmKxMedia(const HostMessage& message) {
  if (closing_ || !Started()) return;
  switch (message.wparam) {
    case KXM_STREAM_ENDED:
      if (message.lparam != 0) {
        try {
          TellListeners<IMultiConfListener>(
              [&](IMultiConfListener& l) { l.StreamClosed(message.text); });
        } catch (...) {
        }
      } else if (state_ == csInConference) {
        engine_.KXHangupProtocolConnect(handle(), 0);
        SetCallState(csEnding);
      }
      break;
    case KXM_MEDIA_FAILED:
      engine_.KXHangupProtocolConnect(handle(), 0);
      BreakCall(cbConnectionLost);
      break;
    case KXM_MEDIA_CONNECTED:
      // Media that come after the call ended are refused.
      if (state_ == csLoggedIn) {
        engine_.KXHangupProtocolConnect(handle(), 0);
      } else {
        SetCallState(csInConference);
      }
      break;
    case KXM_CLEAR_SLOTS:
      TellListeners<IMultiConfListener>([](IMultiConfListener& l) { l.ClearPendingSlots(); });
      break;
    default:
      break;
  }
}

}  // namespace brisvane
