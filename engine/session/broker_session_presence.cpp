// Presence, the address book and the user lists: the requests to "USER_PRESENCE", the
// answers that fill the user-list cache, the periodic refresh, and the readers the program
// calls.

#include <chrono>
#include <cstring>

#include "engine/session/broker_session.h"
#include "engine/session/presence_messages.h"
#include "engine/session/session_results.h"
#include "engine/session/system_time.h"

namespace morvelta {
namespace {

// Texts the program hands in longer than this are refused (a directory condition is far
// shorter).
constexpr std::size_t kMaxRequestTextBytes = 4096;

// AddressBook checks an op against the first and last of these values, so they must stay one
// unbroken range, and a new op needs its own case in the switch.
enum AddressBookOp : int {
  kOpSearchAll = 0,
  kOpAddByName = 1,
  kOpRemove = 2,
  kOpSearchQuery = 3,
  kOpAddByCallId = 4,
};
constexpr int kAddressBookUnknownOp = 1;

std::string_view TextOrEmpty(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace

// ---- Exports ------------------------------------------------------------------------------------

int BrokerSession::AddressBook(int op, const char* text, int kind) {
  if (op < kOpSearchAll || op > kOpAddByCallId) return kAddressBookUnknownOp;
  // The scan stops one byte past the limit: a text of 4096 bytes passes, and one of 4097 or more
  // is refused without being read to its end. The answer 0 is the same as for a request that was
  // not sent.
  if (text != nullptr && ::strnlen(text, kMaxRequestTextBytes + 1) > kMaxRequestTextBytes) {
    return 0;
  }
  const std::string_view given = TextOrEmpty(text);
  return OnSessionThread(
      [&]() -> int {
        switch (op) {
          case kOpSearchAll:
            return static_cast<int>(SearchAddressBook("", kind));
          case kOpAddByName:
            return static_cast<int>(AddToAddressBook(given, kind, ""));
          case kOpRemove:
            return static_cast<int>(RemoveFromAddressBook(given, kind));
          case kOpSearchQuery:
            return static_cast<int>(SearchAddressBook(given, kind));
          default:
            // The range check has left only kOpAddByCallId for this branch; the text is then the
            // call id and the name stays empty.
            return static_cast<int>(AddToAddressBook("", kind, given));
        }
      },
      0);
}

void BrokerSession::GetLoggedUsersList(const KXUserEntry** table, int kind) {
  if (table == nullptr) return;
  std::lock_guard lock(lock_);
  users_->GetList(kind, table);
}

// Fills the buffers from the cache and, when the cache asks for it, also sends a search for the
// user. The result is the id of that search, or 0 when none went out; it does not tell whether any
// field was filled.
int BrokerSession::ReadUserInfo(const char* user_name, char* const fields[KX_USER_INFO_FIELDS]) {
  if (user_name == nullptr ||
      ::strnlen(user_name, kMaxRequestTextBytes + 1) > kMaxRequestTextBytes) {
    return 0;
  }
  // Without an array from the caller, one of null pointers stands in, so the cache is handed an
  // array either way.
  char* const none[KX_USER_INFO_FIELDS] = {};
  char* const* buffers = fields != nullptr ? fields : none;
  return OnSessionThread(
      [&]() -> int {
        bool ask = false;
        {
          std::lock_guard lock(lock_);
          ask = users_->ReadUserInfo(user_name, buffers);
        }
        // Sent after the lock is released, because SearchAddressBook takes lock_ itself for the
        // history lists.
        return ask ? static_cast<int>(SearchAddressBook(user_name, KXL_USERINFO)) : 0;
      },
      0);
}

// ---- Requests -----------------------------------------------------------------------------------

uint32_t BrokerSession::PresenceRequest(const char* method, std::string_view name, int32_t kind,
                                        std::string_view query) {
  // Nothing is sent before login. As for the other requests here, 0 means that no message went
  // out.
  if ((status_word() & KXS_LOGGEDIN) == 0) return 0;
  MessageContainer body;
  if (!BuildPresenceRequest(method, name, kind, query, body)) return 0;
  return SendRequest(kServicePresence, "", server_.home_broker, body);
}

// Answers the id of the request sent, and 0 otherwise: the list was announced without asking the
// broker, an earlier search still holds the timer, or the request failed. The program learns of a
// list through the posted status, not through this result.
uint32_t BrokerSession::SearchAddressBook(std::string_view query, int32_t kind) {
  // The participants are not searched for: the broker sends them by itself (kSendPartsList), so
  // the list is announced as it stands.
  if (kind == KXL_PARTICIPANTS) {
    PostStatus(KXE_LIST_READY(KXL_PARTICIPANTS), 0);
    return 0;
  }
  // A search made while the timer is running is dropped, not queued. The answer cancels the timer
  // in HandlePresence.
  if (!timers_.IsDue(kTimerBookSearch)) return 0;
  if (kind >= kFirstHistoryList && kind <= kLastHistoryList) {
    bool cached = false;
    {
      std::lock_guard lock(lock_);
      cached = users_->HasData(kind);
    }
    // Posted outside the lock above, since PostStatus ends in Publish, which locks lock_ again.
    if (cached) {
      PostStatus(KXE_LIST_READY(kind), 0);
      return 0;
    }
  }
  const uint32_t id = PresenceRequest(kMethodSearchAddressBook, "", kind, query);
  // Armed only for a request that went out, so a failed send does not hold up the next try.
  if (id != 0) timers_.Arm(kTimerBookSearch);
  return id;
}

uint32_t BrokerSession::AddToAddressBook(std::string_view name, int32_t kind,
                                         std::string_view call_id) {
  // The login is tested here because this request is built with a call id and does not pass
  // through PresenceRequest, which tests it for the others.
  if (!timers_.IsDue(kTimerBookAdd) || (status_word() & KXS_LOGGEDIN) == 0) return 0;
  MessageContainer body;
  if (!BuildAddToAddressBook(name, kind, call_id, body)) return 0;
  const uint32_t id = SendRequest(kServicePresence, "", server_.home_broker, body);
  if (id != 0) timers_.Arm(kTimerBookAdd);
  return id;
}

uint32_t BrokerSession::RemoveFromAddressBook(std::string_view name, int32_t kind) {
  // Without a name there is nothing to remove.
  if (name.empty() || !timers_.IsDue(kTimerBookRemove)) return 0;
  const uint32_t id = PresenceRequest(kMethodRemoveFromAddressBook, name, kind, "");
  if (id != 0) timers_.Arm(kTimerBookRemove);
  return id;
}

uint32_t BrokerSession::GetUserStatus(std::string_view call_id) {
  if ((status_word() & KXS_LOGGEDIN) == 0) return 0;
  MessageContainer body;
  if (!BuildGetUserStatus(call_id, body)) return 0;
  return SendRequest(kServicePresence, "", server_.home_broker, body);
}

uint32_t BrokerSession::Ban(std::string_view name) {
  return PresenceRequest(kMethodBan, name, 0, "");
}

bool BrokerSession::AddCall(std::string_view user_name, int32_t kind) {
  std::lock_guard lock(lock_);
  return users_->AddCall(user_name, kind, TicksOf(std::chrono::system_clock::now()));
}

// Takes the lock itself, so callers must not hold it; Publish calls this after its own locked
// block has ended.
void BrokerSession::ClearCache() {
  std::lock_guard lock(lock_);
  users_->Clear();
}

// Asks for the status of all users and then for at most one list the cache still wants. That
// search obeys the search timer, so it may be skipped while another is waiting.
void BrokerSession::RefreshPresence() {
  if ((status_word() & KXS_LOGGEDIN) == 0) return;
  PresenceRequest(kMethodGetAllUserStatus, "", 0, "");
  int32_t wanted = 0;
  {
    std::lock_guard lock(lock_);
    wanted = users_->list_to_fetch();
  }
  if (wanted != 0) SearchAddressBook("", wanted);
}

void BrokerSession::AskUserDetails() {
  // Asked only while the request can go: a user marked asked is never asked again.
  if ((status_word() & KXS_LOGGEDIN) == 0) return;
  std::string user;
  {
    std::lock_guard lock(lock_);
    user = users_->TakeUserToAsk();
  }
  if (!user.empty()) PresenceRequest(kMethodUserRegistrationInfo, user, 0, "");
}

// ---- Answers ------------------------------------------------------------------------------------

uint32_t BrokerSession::HandlePresence(const IncomingEnvelope& envelope, intptr_t& detail) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  const intptr_t id = envelope.kind == kEnvelopeKindReply ? envelope.message_id : 0;
  detail = id;
  const auto store = [&](int32_t kind) {
    std::lock_guard lock(lock_);
    return users_->SetList(kind, body);
  };
  switch (PresenceMethodOf(body.GetString(kKeyMethod))) {
    case PresenceMethod::kGetAllUserStatus: {
      // One lock covers both steps, so a reader on the program's thread cannot catch the moment
      // when everybody is marked offline.
      std::lock_guard lock(lock_);
      users_->MarkAllOffline();
      users_->SetList(KXL_ALLSTATUS, body);
    }
      // One answer changes two lists, so both are posted here, after the lock is released, and the
      // return value only says that the message was dealt with.
      PostStatus(KXE_LIST_READY(KXL_ALLSTATUS), id);
      PostStatus(KXE_LIST_READY(KXL_BOOK), 0);
      return kResultPresenceHandled;
    case PresenceMethod::kGetUserStatus:
      store(KXL_USERSTATUS);
      return KXE_LIST_READY(KXL_USERSTATUS);
    case PresenceMethod::kSendPartsList:
      store(KXL_PARTICIPANTS);
      return KXE_LIST_READY(KXL_PARTICIPANTS);
    case PresenceMethod::kUserRegistrationInfo: {
      const char* user = body.GetString(kListKeyUserName);
      if (user == nullptr || user[0] == '\0') return kResultPresenceHandled;
      const char* display = body.GetString(kListKeyDisplayName);
      const char* call_id = body.GetString(kListKeyCallId);
      int32_t kind = 0;
      {
        std::lock_guard lock(lock_);
        kind = users_->LearnUser(user, TextOrEmpty(display), TextOrEmpty(call_id));
      }
      // A kind other than 0 names the list to announce; with 0 there is nothing to report.
      return kind != 0 ? KXE_LIST_READY(kind) : kResultPresenceHandled;
    }
    case PresenceMethod::kAddToAddressBook:
      // Cancelled before the result is read, so a refusal also frees the next add.
      timers_.Cancel(kTimerBookAdd);
      return BookAddCode(body);
    case PresenceMethod::kRemoveFromAddressBook:
      timers_.Cancel(kTimerBookRemove);
      return BookRemoveCode(body);
    case PresenceMethod::kSearchAddressBook: {
      timers_.Cancel(kTimerBookSearch);
      int32_t kind = 0;
      // The answer names its own list, and it is stored under that kind rather than the one last
      // asked for. Without a kind, or when the cache does not take the list, nothing is announced.
      if (body.GetInt(kKeyAddressBook, kind) && store(kind)) return KXE_LIST_READY(kind);
      return kResultPresenceHandled;
    }
    case PresenceMethod::kBan:
      return kResultPresenceHandled;
    case PresenceMethod::kUnknown:
      break;
  }
  return KXE_UNKNOWN_METHOD;
}

}  // namespace morvelta
