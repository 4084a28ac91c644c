/*
 * Keeps the broker's lists as message bodies and turns them into tables when the program asks.
 * GetList walks a body in which a user name opens a new user and the keys after it fill that user
 * in; FinishUser then merges the user into the known users, borrows names the list lacked and
 * writes the table entry. LearnUser feeds the same map from single answers, and TakeUserToAsk
 * picks from it whom to ask about next. Reading a list therefore changes the known users, and it
 * also moves the body's cursor.
 */
#include "engine/session/user_list_cache.h"

#include <algorithm>
#include <optional>

#include "engine/core/util/bounded_text.h"
#include "engine/session/user_time_text.h"

namespace morvelta {
namespace {

// Keys compare as the container's own look-ups do: ASCII letters in either case.
bool KeyIs(const char* name, const char* key) {
  for (; *name != '\0' && *key != '\0'; ++name, ++key) {
    char a = *name;
    char b = *key;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  // Equal only if both ended together: "User" does not match "UserName".
  return *name == *key;
}

// Lists and LearnUser both cut names here, so an overlong name leads to the same known user either
// way.
std::string CutListText(std::string_view text) {
  return std::string(text.substr(0, Utf8CutLength(text, kMaxUserTextBytes)));
}

bool IsListKind(int32_t kind) { return kind >= kFirstUserList && kind <= kLastUserList; }

void TakeText(std::string& known, const std::string& in) {
  if (known.empty() && !in.empty()) known = in;
}

}  // namespace

UserListCache::UserListCache() = default;
UserListCache::~UserListCache() = default;

bool UserListCache::HasData(int32_t kind) const {
  return IsListKind(kind) && lists_[kind].IsValid();
}

// The known users learn nothing yet; that happens when GetList walks the body.
bool UserListCache::SetList(int32_t kind, const MessageContainer& body) {
  if (!IsListKind(kind)) return false;
  lists_[kind] = body;
  return true;
}

bool UserListCache::AddCall(std::string_view user_name, int32_t kind, int64_t now_utc_ticks) {
  // A call never starts a list: HasData would then be true as if the broker had answered.
  if (kind < kFirstHistoryList || kind > kLastHistoryList || !HasData(kind)) return false;
  if (user_name.empty()) return false;
  int64_t server_ticks = 0;
  // The offset is local minus broker, so subtracting it gives broker time, the form in which the
  // list's other times arrive.
  if (__builtin_sub_overflow(now_utc_ticks, clock_offset_ticks_, &server_ticks)) return false;
  const std::array<uint8_t, SystemTime::kBytes> time = SystemTimeOfTicks(server_ticks).Serialize();
  const std::string name = CutListText(user_name);
  MessageContainer& list = lists_[kind];
  // Both keys or neither: a half-added call would show without its time.
  MessageContainer grown = list;
  if (!grown.AddString(kListKeyUserName, name.c_str()) ||
      !grown.AddBinary(kListKeyTime, time.data(), time.size())) {
    return false;
  }
  list = std::move(grown);
  return true;
}

// The order of last sight stays as it is, since being marked is not being seen.
void UserListCache::MarkAllOffline() {
  for (auto& [name, user] : known_) user.record.presence = kPresenceOffline;
}

void UserListCache::ClearList(int32_t kind) {
  if (IsListKind(kind)) lists_[kind].Clear();
}

// The known users' details stay, and so do the output tables, because the program may still hold
// pointers into them.
void UserListCache::Clear() {
  for (MessageContainer& list : lists_) list.Clear();
  MarkAllOffline();
  clock_offset_ticks_ = 0;
}

// A table is made once per kind and then reused in place. Its entries point into its own strings,
// so it must not be moved or replaced.
UserListCache::OutputTable& UserListCache::TableOf(int32_t kind) {
  std::unique_ptr<OutputTable>& table = tables_[kind];
  if (!table) table = std::make_unique<OutputTable>();
  return *table;
}

int UserListCache::CountUsers(int32_t kind) {
  if (kind < 0 || kind > kLastUserList) return 0;
  MessageContainer& body = lists_[kind];
  if (!body.IsValid()) return 0;
  int count = 0;
  // An earlier walk leaves the cursor wherever it stopped. The names "anna", "" and "ben" count as
  // 2.
  body.Rewind();
  while (body.Next() && count < static_cast<int>(kMaxListUsers)) {
    const char* name = body.CurrentName();
    if (name == nullptr || !KeyIs(name, kListKeyUserName)) continue;
    const char* text = body.CurrentString();
    if (text != nullptr && *text != '\0') ++count;
  }
  return count;
}

int UserListCache::GetList(int32_t kind, const KXUserEntry** table) {
  if (table != nullptr) *table = nullptr;
  if (kind < 0 || kind > kLastUserList) return 0;
  OutputTable& out = TableOf(kind);
  std::size_t count = 0;
  MessageContainer& body = lists_[kind];
  if (!body.IsValid()) {
    if (kind == KXL_BOOK) list_to_fetch_ = KXL_BOOK;
  } else {
    std::optional<UserRecord> user;
    bool had_call_id = false;
    body.Rewind();
    while (body.Next()) {
      const char* name = body.CurrentName();
      if (name == nullptr) continue;
      if (KeyIs(name, kListKeyUserName)) {
        const char* text = body.CurrentString();
        if (text == nullptr) continue;
        // A user is complete only when the next name arrives, so the previous one is finished here
        // and the last one after the loop.
        if (user) FinishUser(*user, had_call_id, kind, out, count++);
        // Must come before the break: otherwise the full table's last user would be finished again
        // after the loop, one past the end of the texts.
        user.reset();
        if (count == kMaxListUsers) break;
        // A user without a name can be neither shown nor asked about.
        if (*text == '\0') continue;
        user.emplace();
        user->user_name = CutListText(text);
        had_call_id = false;
        continue;
      }
      // Keys before the first name or after an empty one belong to nobody and are dropped.
      if (!user) continue;
      int32_t number = 0;
      if (KeyIs(name, kListKeyDisplayName)) {
        if (const char* text = body.CurrentString()) user->display_name = CutListText(text);
      } else if (KeyIs(name, kListKeyCallId)) {
        if (const char* text = body.CurrentString()) {
          user->call_id = CutListText(text);
          user->detail_level = kind == KXL_USERINFO ? kDetailFull : kDetailRegistration;
          user->merge_flags |= kMergeDetailLevel;
          had_call_id = true;
        }
      } else if (KeyIs(name, kListKeyPresence)) {
        if (body.CurrentInt(number)) {
          user->presence = number;
          // The flags record that a key was present, so Merge can tell a value that was sent from
          // a default.
          user->merge_flags |= kMergePresence;
        }
      } else if (KeyIs(name, kListKeyConferenceStatus)) {
        if (body.CurrentInt(number)) {
          user->conference_status = number;
          user->merge_flags |= kMergeConferenceStatus;
        }
      } else if (KeyIs(name, kListKeyTime)) {
        uint32_t length = 0;
        if (const uint8_t* bytes = body.CurrentBinary(length)) {
          // The text is made with the offset known now; a later offset shows only in the next
          // table.
          user->time_text = UserTimeText({bytes, length}, clock_offset_ticks_);
        }
      } else if (KeyIs(name, kListKeyCompany)) {
        if (const char* text = body.CurrentString()) {
          user->company = CutListText(text);
          user->merge_flags |= kMergeCompany;
        }
      } else if (KeyIs(name, kListKeyPhone)) {
        if (const char* text = body.CurrentString()) {
          user->phone = CutListText(text);
          user->merge_flags |= kMergePhone;
        }
      } else if (KeyIs(name, kListKeyFirstName)) {
        if (const char* text = body.CurrentString()) {
          user->first_name = CutListText(text);
          user->merge_flags |= kMergeFirstName;
        }
      } else if (KeyIs(name, kListKeyLastName)) {
        if (const char* text = body.CurrentString()) {
          user->last_name = CutListText(text);
          user->merge_flags |= kMergeLastName;
        }
      }
    }
    if (user) FinishUser(*user, had_call_id, kind, out, count++);
    // Storing a body does not cancel the fetch; the first GetList that finds one does.
    if (list_to_fetch_ == kind) list_to_fetch_ = 0;
  }
  // Entries beyond this one may still hold users of an earlier, longer table, so readers must stop
  // at the terminator.
  out.entries[count] = KXUserEntry{};
  if (table != nullptr) *table = out.entries.data();
  return static_cast<int>(count);
}

void UserListCache::FinishUser(UserRecord& user, bool had_call_id, int32_t kind, OutputTable& table,
                               std::size_t index) {
  // Notes which list showed this user without a call id, so that LearnUser can name that list once
  // the details arrive.
  if (!had_call_id && user.presence != kPresenceUnknown) {
    user.list_kind = kind;
    user.merge_flags |= kMergeListKind;
  }
  // The reference is good only until a later Merge, which may evict this user; the names are
  // copied out at once.
  const UserRecord& known = Merge(user);
  if (user.display_name.empty()) user.display_name = known.display_name;
  if (user.call_id.empty()) user.call_id = known.call_id;

  std::array<std::string, 4>& texts = table.texts[index];
  // The texts are assigned before the pointers are taken, because an assignment may move a
  // string's storage.
  texts[0] = user.user_name;
  texts[1] = user.display_name.empty() ? user.user_name : user.display_name;
  texts[2] = user.call_id.empty() ? user.user_name : user.call_id;
  texts[3] = user.time_text;
  KXUserEntry& entry = table.entries[index];
  entry.user_name = texts[0].c_str();
  entry.display_name = texts[1].c_str();
  entry.call_id = texts[2].c_str();
  entry.status = kind == KXL_PARTICIPANTS ? user.conference_status : user.presence;
  entry.time = texts[3].c_str();
}

void UserListCache::Touch(KnownUser& user) {
  // Drops the old number so that each user has one place in the order. Numbers start at 1, which
  // leaves 0 to mean never touched.
  if (user.seen != 0) known_by_seen_.erase(user.seen);
  user.seen = ++seen_counter_;
  known_by_seen_.emplace(user.seen, user.record.user_name);
}

const UserRecord& UserListCache::Merge(const UserRecord& in) {
  auto it = known_.Find(std::string_view(in.user_name));
  if (it == known_.End()) {
    if (known_.Size() >= kMaxKnownUsers && !known_by_seen_.empty()) {
      const auto oldest = known_by_seen_.begin();
      // The name is read from the order's entry, so that entry is erased second. Evicting before
      // the insert keeps the new user from being the victim.
      known_.Erase(oldest->second);
      known_by_seen_.erase(oldest);
    }
    known_.Insert(in.user_name, KnownUser{in, 0});
    it = known_.Find(std::string_view(in.user_name));
    Touch(it->second);
    return it->second.record;
  }
  UserRecord& known = it->second.record;
  const uint32_t flags = in.merge_flags;
  // A flagged field replaces the known one even when empty; without the flag, TakeText below only
  // fills a gap.
  if (flags & kMergeCompany) known.company = in.company;
  if (flags & kMergePhone) known.phone = in.phone;
  if (flags & kMergeFirstName) known.first_name = in.first_name;
  if (flags & kMergeLastName) known.last_name = in.last_name;
  if (flags & kMergePresence) known.presence = in.presence;
  if (flags & kMergeListKind) known.list_kind = in.list_kind;
  // Never falls: a user with full details stays full when a plain list shows only a call id.
  if (flags & kMergeDetailLevel) known.detail_level = std::max(known.detail_level, in.detail_level);
  if (flags & kMergeConferenceStatus) known.conference_status = in.conference_status;
  known.merge_flags |= flags;
  TakeText(known.display_name, in.display_name);
  TakeText(known.call_id, in.call_id);
  TakeText(known.time_text, in.time_text);
  TakeText(known.company, in.company);
  TakeText(known.phone, in.phone);
  TakeText(known.first_name, in.first_name);
  TakeText(known.last_name, in.last_name);
  Touch(it->second);
  return known;
}

int32_t UserListCache::LearnUser(std::string_view user_name, std::string_view display_name,
                                 std::string_view call_id) {
  if (user_name.empty()) return 0;
  UserRecord in;
  in.user_name = CutListText(user_name);
  in.display_name = CutListText(display_name);
  in.call_id = CutListText(call_id);
  in.detail_level = kDetailRegistration;
  in.merge_flags = kMergeDetailLevel;
  const UserRecord& known = Merge(in);
  // The list returned is the one FinishUser noted; its next table can borrow the names just
  // merged.
  return known.detail_level > kDetailAsked ? known.list_kind : 0;
}

std::string UserListCache::TakeUserToAsk() {
  for (auto& [name, user] : known_) {
    UserRecord& record = user.record;
    if (record.detail_level == kDetailNeverAsked && record.presence != kPresenceUnknown) {
      // Marking the user makes repeated calls move on to the next one and end with "".
      record.detail_level = kDetailAsked;
      return record.user_name;
    }
  }
  return {};
}

bool UserListCache::ReadUserInfo(std::string_view user_name,
                                 char* const fields[KX_USER_INFO_FIELDS]) const {
  const UserRecord* user = FindUser(user_name);
  static const UserRecord kUnknown;
  const UserRecord& record = user != nullptr ? *user : kUnknown;
  // With null `fields` nothing is copied and only the need for details is answered.
  if (fields != nullptr) {
    const std::string* texts[kUserInfoFilledFields] = {
        &record.user_name, &record.display_name, &record.call_id, &record.first_name,
        &record.last_name, &record.company,      &record.phone};
    for (std::size_t i = 0; i < kUserInfoFilledFields; ++i) {
      if (fields[i] != nullptr) CopyTextBounded(*texts[i], fields[i], kUserInfoFieldBytes);
    }
  }
  return record.detail_level != kDetailFull;
}

// The pointer lasts until a Merge evicts the user.
const UserRecord* UserListCache::FindUser(std::string_view user_name) const {
  const auto it = known_.Find(user_name);
  return it == known_.End() ? nullptr : &it->second.record;
}

}  // namespace morvelta
