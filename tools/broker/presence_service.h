#pragma once

// "USER_PRESENCE": the address books, the users' presence (1 while logged in somewhere, else
// 0) and the directory search, for the user logged in on the requesting endpoint. Every answer
// is a reply under the request's id carrying the request's "Method":
//
//   "SearchAddressBook" {"Query"?, "AddressBook" k} -> {"AddressBook" k, users}: 1 the book
//       with presence; 6 the users whose column the condition in "Query" matches (see
//       DirectoryCondition; a refused condition finds nobody); 8 the user named by "Query"
//       with every field; any other list is empty (this broker keeps no call history).
//   "GetAllUserStatus" -> the book's users with "UserPresStatus" and "time".
//   "GetUserStatus" {"CallId"} -> that user with "UserPresStatus" (-1 when unknown).
//   "AddToAddressBook" {"Name" and/or "CallId"} -> {"Result" 1}, or {"Result" 0, "Cause"}:
//       201 no such user, 205 already in the book, 1101 the book is full.
//   "RemoveFromAddressBook" {"Name"} -> {"Result" 1}, or {"Result" 0} when absent.
//   "UserRegistrationInfo" {"Name"} -> {"UserName", "DisplayName", "CallId"}.
//   "Ban" {"Name"} -> {} (the method alone); the conferences the requester owns keep that user
//       out (the ban hook).
//
// A user in a list is "UserName", "DisplayName", "CallId" and "UserPresStatus"; list 8 adds
// "FirstName", "LastName", "company" and "phone". A requester not logged in has an empty book.
// Other methods and replies are ignored. BuildPartsList makes the "SendPartsList" push.
//
// Threads: any link thread; the state lives in UserDirectory and LoginControl.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_service.h"
#include "tools/broker/login_control.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

inline constexpr char kPresenceServiceName[] = "USER_PRESENCE";
// A list answer names at most this many users.
inline constexpr size_t kMaxListedUsers = 100;

class PresenceService final : public BrokerService {
 public:
  // A "Ban" of `user` by the client on `endpoint`, after the answer went.
  using BanHook = std::function<void(const std::string& endpoint, const std::string& user,
                                     ServiceContext& context)>;

  PresenceService(UserDirectory& users, const LoginControl& logins, BanHook on_ban = {})
      : users_(users), logins_(logins), on_ban_(std::move(on_ban)) {}

  std::string_view Name() const override { return kPresenceServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  // Fills `answer` (which holds the method) for a request of `owner` (empty: not logged in).
  void Search(const morvelta::MessageContainer& request, const std::string& owner,
              morvelta::MessageContainer& answer) const;
  void AllStatus(const std::string& owner, morvelta::MessageContainer& answer) const;
  void Add(const morvelta::MessageContainer& request, const std::string& owner,
           morvelta::MessageContainer& answer);
  void Remove(const morvelta::MessageContainer& request, const std::string& owner,
              morvelta::MessageContainer& answer);

  UserDirectory& users_;
  const LoginControl& logins_;
  const BanHook on_ban_;
};

// The body of a "SendPartsList" push: each (user, conference status) as "UserName",
// "DisplayName" and "CallId" from the users file when known, "PubConfStatus" and the user's
// "UserPresStatus". False when it cannot be built.
bool BuildPartsListBody(const std::vector<std::pair<std::string, int32_t>>& parts,
                        const UserDirectory& users, const LoginControl& logins,
                        morvelta::MessageContainer& body);

// The "SendPartsList" push for `client`: each (user, conference status) as "UserName",
// "DisplayName" and "CallId" from the users file when known, "PubConfStatus" and the
// user's "UserPresStatus".
bool BuildPartsList(const std::string& broker_name, const std::string& client,
                    const std::vector<std::pair<std::string, int32_t>>& parts,
                    const UserDirectory& users, const LoginControl& logins, uint32_t message_id,
                    std::vector<uint8_t>& out);

}  // namespace kxbroker
