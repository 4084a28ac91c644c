/*
 * Keeps the user lists and the unanswered requests, and passes the core's answers on to the
 * handlers. An add or delete goes to the core first, is remembered under the request id it got,
 * and is followed by a request for a fresh address book. BookEvent later matches the answer to its
 * record by that id, while UserListEvent rebuilds the list concerned before it raises OnUserList.
 * Without a core set by SetKXCore, requests do nothing.
 */
#include "client/components/books/tkx_books.h"

#include <algorithm>

#include "client/components/core/buffer_text.h"
#include "morvelta/morvelta.h"

namespace brisvane {
namespace {

// Presence states that count as online.
constexpr int32_t kFirstOnlineStatus = 1;
constexpr int32_t kLastOnlineStatus = 5;

std::string CutBytes(const std::string& text, size_t max_bytes) {
  return text.substr(0, Utf8Prefix(text, max_bytes));
}

QString CutChars(const QString& text, qsizetype max_chars) {
  if (text.size() <= max_chars) return text;
  // With a limit of 255, a high surrogate at index 254 has its other half at 255, so the cut moves
  // back and 254 characters stay. The limit has to be above zero, as the character before it is
  // read.
  qsizetype end = max_chars;
  // Not between the two halves of a pair.
  if (text.at(end - 1).isHighSurrogate()) --end;
  return text.left(end);
}

QString FromBytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The handlers installed in the core capture this object, so they are cleared before it goes. The
// core must therefore outlive it, or be detached first with SetKXCore(nullptr).
TKXBooks::~TKXBooks() {
  if (core_ != nullptr) {
    core_->SetOnUserListReady(nullptr);
    core_->SetOnBookResult(nullptr);
  }
}

void TKXBooks::SetKXCore(ICore* core) {
  if (core_ != nullptr && core_ != core) {
    core_->SetOnUserListReady(nullptr);
    core_->SetOnBookResult(nullptr);
  }
  core_ = core;
  if (core_ == nullptr) return;
  core_->SetOnUserListReady(
      [this](uint32_t kind, const std::vector<UserListRow>& list) { UserListEvent(kind, list); });
  core_->SetOnBookResult([this](int32_t kind, int32_t request_id) { BookEvent(kind, request_id); });
}

void TKXBooks::Remember(TBookPending pending) {
  // Nothing was sent: no answer will come to match.
  if (pending.request_id != 0) pending_.push_back(std::move(pending));
}

void TKXBooks::AddByAddress(const std::string& address) {
  if (core_ == nullptr) return;
  TBookPending pending;
  // Only the name kept for the answer is cut; the core gets the address whole.
  pending.Name = CutChars(FromBytes(address), kMaxBookNameChars);
  pending.Action = aeAdd;
  pending.request_id = core_->BookAddByAddress(address);
  Remember(std::move(pending));
  RequestList(KXL_BOOK);
}

void TKXBooks::AddUser(const QString& display_name, const std::string& user_id, int /*list_kind*/) {
  if (core_ == nullptr) return;
  TBookPending pending;
  pending.Name = CutChars(display_name, kMaxBookNameChars);
  pending.Action = aeAdd;
  pending.request_id = core_->BookAddUser(user_id);
  Remember(std::move(pending));
  RequestList(KXL_BOOK);
}

void TKXBooks::DeleteUser(const TBookPending& record) {
  if (core_ == nullptr) return;
  // Works on a copy, so the caller's record stays as it is. Only its name and key count, since the
  // action and the request id are overwritten below.
  TBookPending pending = record;
  pending.Name = CutChars(pending.Name, kMaxBookNameChars);
  pending.key = CutBytes(pending.key, kMaxBookIdBytes);
  pending.Action = aeDelete;
  pending.request_id = core_->BookDeleteUser(pending.key);
  Remember(std::move(pending));
  RequestList(KXL_BOOK);
}

bool TKXBooks::RequestList(int kind) {
  return core_ != nullptr && core_->BookRequestList(kind) != 0;
}

bool TKXBooks::Search(const QString& condition) {
  return core_ != nullptr && core_->BookSearch(condition) != 0;
}

const TKXBooks::Records* TKXBooks::ListOf(int list) const {
  switch (list) {
    case 0:
    case 1:
      return &book_;
    case 2:
      return &search_;
    case 3:
      return &history_;
    default:
      return nullptr;
  }
}

QString TKXBooks::GetUserField(const std::string& id, int field, int list) const {
  const Records* records = ListOf(list);
  if (records == nullptr) return QString();
  // The comparison is exact, and Fill stores ids cut to 255 bytes, so a longer id finds nothing.
  const auto it = std::find_if(records->begin(), records->end(),
                               [&](const auto& record) { return record->id == id; });
  if (it == records->end()) return QString();
  const TBookUser& user = **it;
  switch (field) {
    case 0:
      return FromBytes(user.third);
    case 1:
      return FromBytes(user.id);
    case 2:
      return user.display_name;
    case 3:
      return QString::number(user.status);
    case 4:
      return FromBytes(user.time);
    default:
      return QString();
  }
}

void TKXBooks::CopyList(std::vector<const TBookUser*>* target, int kind) const {
  const Records* records = nullptr;
  switch (kind) {
    case 0:
    case 1:
      records = &book_;
      break;
    case 2:
      records = &search_;
      break;
    case 3:
      records = &history_;
      break;
    default:
      return;
  }
  for (const auto& record : *records) {
    const bool online = record->status >= kFirstOnlineStatus && record->status <= kLastOnlineStatus;
    // Only kind 1 filters: there a status of 0 or 6 is left out and 1 to 5 are kept. The target
    // gets plain pointers, while the list goes on owning the records.
    if (kind != 1 || online) target->push_back(record.get());
  }
}

// With '%' as the character, "50%" becomes "50[%]"; text without it comes back unchanged.
QString TKXBooks::EscapeChar(const QString& text, QChar ch) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == ch) {
      out += QLatin1Char('[');
      out += c;
      out += QLatin1Char(']');
    } else {
      out += c;
    }
  }
  return out;
}

void TKXBooks::ClearLists() {
  book_.clear();
  search_.clear();
  history_.clear();
  // An answer that arrives after this finds no record, so BookEvent reports it with an empty name
  // and aeNone.
  pending_.clear();
}

void TKXBooks::Fill(Records& records, const std::vector<UserListRow>& list, bool with_time) {
  // Frees the old records, which ends the life of the pointers CopyList gave out for this list.
  records.clear();
  for (const UserListRow& row : list) {
    auto user = std::make_unique<TBookUser>();
    user->id = CutBytes(row.id, kMaxBookIdBytes);
    user->display_name = CutChars(row.display_name, kMaxBookNameChars);
    user->third = CutBytes(row.third, kMaxBookIdBytes);
    user->status = row.status;
    if (with_time) user->time = CutBytes(row.time, kMaxBookTimeBytes);
    records.push_back(std::move(user));
  }
}

void TKXBooks::UserListEvent(uint32_t kind, const std::vector<UserListRow>& list) {
  switch (kind) {
    case KXL_BOOK:
      Fill(book_, list, false);
      break;
    case KXL_MISSED:
    case KXL_RECEIVED:
    case KXL_PLACED:
      // One list shared by the three kinds.
      Fill(history_, list, true);
      break;
    case KXL_SEARCH:
      Fill(search_, list, false);
      break;
    // A presence answer changes no stored list, so it returns without reaching OnUserList. The id
    // the handler gets is the first row's third text, not its id field.
    case KXL_USERSTATUS:
      // An unknown call id is answered with no user: nothing to tell.
      if (OnStatusNotify && !list.empty()) {
        OnStatusNotify(*this, CutBytes(list.front().third, kMaxBookIdBytes), list.front().status);
      }
      return;
    default:
      return;
  }
  if (OnUserList) OnUserList(*this, kind);
}

// How much the handler learns depends on the answer: bmDone brings the name and the action, the
// three refusals bring the name with aeNone, and any other kind brings neither. An answer that
// matches no pending record is still reported, with an empty name.
void TKXBooks::BookEvent(int32_t kind, int32_t request_id) {
  QString name;
  TActionEnum action = aeNone;
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const TBookPending& p) { return p.request_id == request_id; });
  if (it != pending_.end()) {
    if (kind == bmDone) {
      name = it->Name;
      action = it->Action;
    } else if (kind == bmNotFound || kind == bmNotValid || kind == bmAlreadyExists) {
      name = it->Name;
    }
    // The record goes whatever the answer was. It is removed before the handler runs, and the name
    // and action are copies, so the handler may start a new request that changes pending_.
    pending_.erase(it);
  }
  if (OnBookNotify) OnBookNotify(name, action, static_cast<TBookMessages>(kind));
}

void TKXBooks::SetOnUserList(TUserListNotify handler) {
  // An empty handler must not be wrapped: the wrapper would pass the test in UserListEvent and
  // then throw std::bad_function_call when called.
  if (!handler) {
    OnUserList = nullptr;
    return;
  }
  OnUserList = [handler = std::move(handler)](TKXBooks&, uint32_t kind) { handler(kind); };
}

void TKXBooks::SetOnStatusNotify(TStatusNotifyHandler handler) {
  if (!handler) {
    OnStatusNotify = nullptr;
    return;
  }
  // The wrapper drops the sender, which TStatusNotifyHandler does not take.
  OnStatusNotify = [handler = std::move(handler)](TKXBooks&, const std::string& id,
                                                  int32_t status) { handler(id, status); };
}

}  // namespace brisvane
