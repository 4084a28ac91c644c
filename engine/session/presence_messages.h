#pragma once

// Bodies of the "USER_PRESENCE" requests, and the event codes of the address-book answers.
// Keys follow "Method" in one order: "AddressBook", then "Name", "CallId" and "Query" where
// the request has them. Plain functions; any thread.

#include <cstdint>
#include <string_view>

#include "engine/core/message/message_container.h"

namespace morvelta {

// The methods a "USER_PRESENCE" message may carry, requests and replies alike.
enum class PresenceMethod {
  kUnknown,
  kGetAllUserStatus,
  kGetUserStatus,
  kSendPartsList,
  kUserRegistrationInfo,
  kAddToAddressBook,
  kRemoveFromAddressBook,
  kSearchAddressBook,
  kBan,
};
// By exact comparison: a method in another case is unknown. Null is unknown.
PresenceMethod PresenceMethodOf(const char* method);

// A request of `method` with "AddressBook" = `kind`, "Name" when `name` is not empty and
// "Query" when `query` is not empty ("SearchAddressBook", "RemoveFromAddressBook",
// "UserRegistrationInfo", "Ban", "GetAllUserStatus").
bool BuildPresenceRequest(const char* method, std::string_view name, int32_t kind,
                          std::string_view query, MessageContainer& out);

// "AddToAddressBook": "AddressBook", then "Name" and "CallId" where given. False when both
// are empty.
bool BuildAddToAddressBook(std::string_view name, int32_t kind, std::string_view call_id,
                           MessageContainer& out);

// "GetUserStatus": "CallId" alone (the one request without "AddressBook").
bool BuildGetUserStatus(std::string_view call_id, MessageContainer& out);

// The answer to "AddToAddressBook": "Result" non-zero KXE_BOOK_DONE; 0 by "Cause": 201
// KXE_BOOK_NOT_FOUND, 204 KXE_BOOK_NOT_VALID, 205 KXE_BOOK_DUPLICATE, 1101 KXE_BOOK_DB_ERROR,
// other (or none) KXE_BOOK_FAILED. No "Result": KXE_BAD_REPLY.
uint32_t BookAddCode(const MessageContainer& body);

// The answer to "RemoveFromAddressBook": "Result" non-zero KXE_BOOK_DONE, 0
// kResultBookRemoved, none KXE_BAD_REPLY.
uint32_t BookRemoveCode(const MessageContainer& body);

}  // namespace morvelta
