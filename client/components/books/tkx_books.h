#pragma once

// TKXBooks: the program's copies of the user lists the service sends (the address book with
// presence, the directory-search results, the call history), and the address-book changes
// the user asked for until the service answers them, turned into events with the user's name.
//
// The lists arrive through the core (one receiver: installed by SetKXCore); each arrival of a
// kind replaces the list it feeds. A request the engine did not send (its id 0: logged out,
// the same request outstanding, a list served from the engine's copy) leaves no pending
// record, as no answer would come for it.
//
// CopyList hands out pointers to the records, valid until the next arrival of that list or
// ClearLists; callers that keep records longer copy them.
//
// Threads: the main thread (the core raises its events there; lists arrive with the core's
// user-list lock held).

#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/components/books/book_types.h"
#include "client/components/books/ibooks.h"
#include "client/components/core/core_types.h"
#include "client/components/core/icore.h"

namespace brisvane {

class TKXBooks;

using TNotifyUserList2 = std::function<void(TKXBooks& sender, uint32_t kind)>;
using TStatusNotify = std::function<void(TKXBooks& sender, const std::string& id, int32_t status)>;

class TKXBooks : public IBooks {
 public:
  TKXBooks() = default;
  // Leaves the core's events.
  ~TKXBooks() override;
  TKXBooks(const TKXBooks&) = delete;
  TKXBooks& operator=(const TKXBooks&) = delete;

  ICore* KXCore() const { return core_; }
  // Installs this component as the receiver of the core's lists and address-book answers.
  void SetKXCore(ICore* core);

  TNotifyUserList2 OnUserList;
  TBookNotify2 OnBookNotify;
  TStatusNotify OnStatusNotify;
  void SetOnUserList(TUserListNotify handler) override;
  void SetOnBookNotify(TBookNotify2 handler) override { OnBookNotify = std::move(handler); }
  void SetOnStatusNotify(TStatusNotifyHandler handler) override;

  void AddByAddress(const std::string& address);
  // `list_kind` is not used.
  void AddUser(const QString& display_name, const std::string& user_id, int list_kind);
  // `record` names the user (Name) and its id (key).
  void DeleteUser(const TBookPending& record);
  // True when the engine sent the request.
  bool RequestList(int kind);
  bool Search(const QString& condition);

  // Field 0 the third text, 1 the id, 2 the display name, 3 the status, 4 the time stamp of
  // the first record with that id in list 0 or 1 (the address book), 2 (search) or 3
  // (history); "" when there is none.
  QString GetUserField(const std::string& id, int field, int list) const override;
  // Appends the records of kind 0 (the address book), 1 (its users online), 2 (search) or
  // 3 (history).
  void CopyList(std::vector<const TBookUser*>* target, int kind) const;
  // `ch` in brackets wherever it occurs (a LIKE pattern's literal).
  static QString EscapeChar(const QString& text, QChar ch);
  void ClearLists() override;

  // The core's events.
  void UserListEvent(uint32_t kind, const std::vector<UserListRow>& list);
  void BookEvent(int32_t kind, int32_t request_id);

  using Records = std::vector<std::unique_ptr<TBookUser>>;
  const Records& AddressBook() const { return book_; }
  const Records& SearchResults() const { return search_; }
  const Records& History() const { return history_; }
  const std::vector<TBookPending>& Pending() const { return pending_; }

 private:
  void Remember(TBookPending pending);
  const Records* ListOf(int list) const;
  static void Fill(Records& records, const std::vector<UserListRow>& list, bool with_time);

  ICore* core_ = nullptr;
  Records book_;
  Records search_;
  Records history_;
  std::vector<TBookPending> pending_;
};

}  // namespace brisvane
