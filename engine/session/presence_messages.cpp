/*
 * Translates method names, fills request bodies and maps the answers to address-book changes onto
 * event codes. A builder empties the caller's container first and chains its additions with &&, so
 * the first failure stops the rest and false means the body is incomplete. The answer readers look
 * at the result before anything else; a cause matters just for an addition that did not succeed.
 */
#include "engine/session/presence_messages.h"

#include <cstring>
#include <string>

#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

constexpr int32_t kCauseNotFound = 201;
constexpr int32_t kCauseNotValid = 204;
constexpr int32_t kCauseDuplicate = 205;
constexpr int32_t kCauseDatabase = 1101;

// An empty text counts as success and leaves its key out, so a builder's chain runs on past an
// absent optional field. The copy supplies the terminator that a view does not promise.
bool AddText(MessageContainer& out, const char* key, std::string_view text) {
  if (text.empty()) return true;
  const std::string copy(text);
  return out.AddString(key, copy.c_str());
}

struct MethodName {
  const char* name;
  PresenceMethod method;
};
constexpr MethodName kMethods[] = {
    {kMethodGetAllUserStatus, PresenceMethod::kGetAllUserStatus},
    {kMethodGetUserStatus, PresenceMethod::kGetUserStatus},
    {kMethodSendPartsList, PresenceMethod::kSendPartsList},
    {kMethodUserRegistrationInfo, PresenceMethod::kUserRegistrationInfo},
    {kMethodAddToAddressBook, PresenceMethod::kAddToAddressBook},
    {kMethodRemoveFromAddressBook, PresenceMethod::kRemoveFromAddressBook},
    {kMethodSearchAddressBook, PresenceMethod::kSearchAddressBook},
    {kMethodBan, PresenceMethod::kBan},
};

}  // namespace

PresenceMethod PresenceMethodOf(const char* method) {
  if (method == nullptr) return PresenceMethod::kUnknown;
  for (const MethodName& entry : kMethods) {
    if (std::strcmp(method, entry.name) == 0) return entry.method;
  }
  return PresenceMethod::kUnknown;
}

bool BuildPresenceRequest(const char* method, std::string_view name, int32_t kind,
                          std::string_view query, MessageContainer& out) {
  out.Clear();
  return method != nullptr && out.AddString(kKeyMethod, method) &&
         out.AddInt(kKeyAddressBook, kind) && AddText(out, kKeyName, name) &&
         AddText(out, kKeyQuery, query);
}

bool BuildAddToAddressBook(std::string_view name, int32_t kind, std::string_view call_id,
                           MessageContainer& out) {
  out.Clear();
  // Checked after Clear, so a refused call leaves the container empty instead of holding an
  // earlier request.
  if (name.empty() && call_id.empty()) return false;
  return out.AddString(kKeyMethod, kMethodAddToAddressBook) && out.AddInt(kKeyAddressBook, kind) &&
         AddText(out, kKeyName, name) && AddText(out, kKeyCallId, call_id);
}

bool BuildGetUserStatus(std::string_view call_id, MessageContainer& out) {
  out.Clear();
  // An empty call id is still passed on here, where AddText would drop the key.
  const std::string copy(call_id);
  return out.AddString(kKeyMethod, kMethodGetUserStatus) && out.AddString(kKeyCallId, copy.c_str());
}

uint32_t BookAddCode(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  if (result != 0) return KXE_BOOK_DONE;
  int32_t cause = 0;
  // The return value is ignored on purpose: without a cause the 0 set above reaches the default
  // case.
  body.GetInt(kKeyCause, cause);
  switch (cause) {
    case kCauseNotFound:
      return KXE_BOOK_NOT_FOUND;
    case kCauseNotValid:
      return KXE_BOOK_NOT_VALID;
    case kCauseDuplicate:
      return KXE_BOOK_DUPLICATE;
    case kCauseDatabase:
      return KXE_BOOK_DB_ERROR;
    default:
      return KXE_BOOK_FAILED;
  }
}

uint32_t BookRemoveCode(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  return result != 0 ? KXE_BOOK_DONE : kResultBookRemoved;
}

}  // namespace morvelta
