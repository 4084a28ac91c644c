#pragma once

// IBooks: what the main window uses of the address-book component. TKXBooks implements it;
// the forms take an IBooks&, so that tests may run them over another (FakeBooks).
//
// The events are set without the sender (one receiver each; an empty function unassigns).
//
// Threads: the main thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "client/components/books/book_types.h"

namespace brisvane {

// A list of that kind arrived (KXL_*).
using TUserListNotify = std::function<void(uint32_t kind)>;
// An address-book request was answered: the name the user gave, what was asked, the answer.
using TBookNotify2 =
    std::function<void(const QString& name, TActionEnum action, TBookMessages message)>;
// A user's presence changed.
using TStatusNotifyHandler = std::function<void(const std::string& id, int32_t status)>;

class IBooks {
 public:
  virtual ~IBooks() = default;

  // Field 0 the third text, 1 the id, 2 the display name, 3 the status, 4 the time stamp of
  // the first record with that id in list 0 or 1 (the address book), 2 (search) or 3
  // (history); "" when there is none.
  virtual QString GetUserField(const std::string& id, int field, int list) const = 0;
  virtual void ClearLists() = 0;

  virtual void SetOnUserList(TUserListNotify handler) = 0;
  virtual void SetOnBookNotify(TBookNotify2 handler) = 0;
  virtual void SetOnStatusNotify(TStatusNotifyHandler handler) = 0;
};

}  // namespace brisvane
