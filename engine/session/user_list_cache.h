#pragma once

// UserListCache: the session's copy of the broker's user lists (address book, call history,
// directory search, participants, user details and presence), the users seen in them, and the
// tables the program reads.
//
// Each list kind 1..10 keeps the body of the last answer for it as it came; a table is made by
// walking that body again at every GetList. The tables are owned here, one per kind, with
// copies of their texts, so a table handed out stays valid and unchanged until the next
// GetList for the same kind, whatever replaces the list's body meanwhile. Everything from the
// broker is bounded: at most kMaxListUsers users per table, texts cut to kMaxUserTextBytes,
// at most kMaxKnownUsers known users.
//
// Thread safety: none of its own. The session thread owns the cache; the program's thread
// reaches GetList and ReadUserInfo only while the session lock is held, as every writer does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/message/message_container.h"
#include "engine/core/node/ordered_map.h"
#include "engine/session/presence_constants.h"
#include "engine/session/user_record.h"
#include "morvelta/morvelta.h"

namespace morvelta {

class UserListCache {
 public:
  UserListCache();
  ~UserListCache();
  UserListCache(const UserListCache&) = delete;
  UserListCache& operator=(const UserListCache&) = delete;

  // ---- Lists ----

  // The list holds a body (kinds outside 1..10 never do).
  bool HasData(int32_t kind) const;
  // List `kind` (1..10) := `body`; false, and nothing kept, for another kind.
  bool SetList(int32_t kind, const MessageContainer& body);
  // Appends a call ("UserName" and "time", the broker's time of `now_utc_ticks`) to history
  // list 3, 4 or 5 when that list already holds data. True when added.
  bool AddCall(std::string_view user_name, int32_t kind, int64_t now_utc_ticks);
  // List `kind` holds nothing any more (a kind outside 1..10 is ignored).
  void ClearList(int32_t kind);
  // Every known user's presence := offline (a full status list follows).
  void MarkAllOffline();
  // Empties the lists, marks every known user offline and forgets the clock offset.
  void Clear();

  // The local clock minus the broker's, 100-ns units; 0 when unknown.
  void SetClockOffset(int64_t ticks) { clock_offset_ticks_ = ticks; }
  int64_t clock_offset() const { return clock_offset_ticks_; }
  // The list to ask for at the next refresh (0 none): list 1 once it was read while empty.
  int32_t list_to_fetch() const { return list_to_fetch_; }

  // The table of list `kind` into `*table` (which may be null): the users and a terminator
  // whose user_name is null. Returns the number of users. A kind outside 0..10 gives a null
  // table and 0.
  int GetList(int32_t kind, const KXUserEntry** table);
  // The users list `kind` holds, counted as GetList would list them, without touching the
  // table the program holds.
  int CountUsers(int32_t kind);

  // ---- Known users ----

  // Takes a user's registration details (detail level 2). Returns the list it was last
  // listed in without a call id, to be reported again, or 0.
  int32_t LearnUser(std::string_view user_name, std::string_view display_name,
                    std::string_view call_id);
  // The first known user (by name) never asked about whose presence is known; it is marked
  // asked. "" when there is none.
  std::string TakeUserToAsk();
  // Copies name, display name, call id, first name, last name, company and phone into the
  // first seven buffers (kUserInfoFieldBytes each; a null pointer is skipped; unknown texts
  // are ""); the other buffers are not touched. True when the full details are not known, so
  // the caller asks for them.
  bool ReadUserInfo(std::string_view user_name, char* const fields[KX_USER_INFO_FIELDS]) const;
  // Null when the user is not known.
  const UserRecord* FindUser(std::string_view user_name) const;
  std::size_t known_user_count() const { return known_.Size(); }

 private:
  struct KnownUser {
    UserRecord record;
    uint64_t seen = 0;  // larger is more recent
  };
  // One kind's table with the texts its entries point at.
  struct OutputTable {
    std::array<KXUserEntry, kUserTableEntries> entries{};
    std::array<std::array<std::string, 4>, kMaxListUsers> texts;
  };

  // Puts `in` into the known users: a new user is inserted (the one seen longest ago leaves
  // when the map is full); a known one takes the fields `in.merge_flags` allow, the higher
  // detail level and the texts it lacks. Returns the known record.
  const UserRecord& Merge(const UserRecord& in);
  void Touch(KnownUser& user);
  // Finishes one user of a walk of list `kind` into entry `index` of `table`.
  void FinishUser(UserRecord& user, bool had_call_id, int32_t kind, OutputTable& table,
                  std::size_t index);
  OutputTable& TableOf(int32_t kind);

  std::array<MessageContainer, kUserListKinds> lists_;
  int64_t clock_offset_ticks_ = 0;
  OrderedMap<std::string, KnownUser, std::less<>> known_;
  std::map<uint64_t, std::string> known_by_seen_;
  uint64_t seen_counter_ = 0;
  std::array<std::unique_ptr<OutputTable>, kUserListKinds> tables_;
  int32_t list_to_fetch_ = 0;
};

}  // namespace morvelta
