/*
 * Serves address book, presence and user lookup requests by joining two sources: the user
 * directory for who exists and who is in whose book, and the login control for who is present.
 * OnEnvelope finds the method in a table, resolves the requester's endpoint to a logged-in user,
 * lets one helper fill the answer and sends it. An empty owner stands for a requester who is not
 * logged in, and the helpers that work on a book rely on that. The functions at the end build the
 * participant list that is pushed to clients.
 */
#include "tools/broker/presence_service.h"

#include <strings.h>

#include <array>
#include <optional>

#include "engine/core/message/message_container.h"
#include "tools/broker/directory_condition.h"
#include "tools/broker/login_service.h"
#include "tools/broker/service_push.h"

namespace kxbroker {
namespace {

constexpr int32_t kListBook = 1;
constexpr int32_t kListDirectory = 6;
constexpr int32_t kListUserInfo = 8;
constexpr int32_t kPresenceUnknown = -1;
constexpr int32_t kCauseNotFound = 201;
constexpr int32_t kCauseDuplicate = 205;
constexpr int32_t kCauseDbError = 1101;

enum class Method {
  kSearch,
  kAllStatus,
  kUserStatus,
  kAdd,
  kRemove,
  kRegistrationInfo,
  kBan,
};

struct MethodName {
  const char* name;
  Method method;
};
// Names are matched without regard to case, and the answer carries the spelling given here, not
// the client's. A new method needs an entry here and a case in OnEnvelope.
constexpr MethodName kMethods[] = {
    {"SearchAddressBook", Method::kSearch},
    {"GetAllUserStatus", Method::kAllStatus},
    {"GetUserStatus", Method::kUserStatus},
    {"AddToAddressBook", Method::kAdd},
    {"RemoveFromAddressBook", Method::kRemove},
    {"UserRegistrationInfo", Method::kRegistrationInfo},
    {"Ban", Method::kBan},
};

// Users are written one after another into the same flat container under repeating keys, so the
// order of the fields is what holds a user together. On failure the fields already added stay in
// `out`.
bool AddUser(const BrokerUser& user, int32_t presence, bool every_field,
             morvelta::MessageContainer& out) {
  bool built = out.AddString("UserName", user.name.c_str()) &&
               out.AddString("DisplayName", user.display.c_str()) &&
               out.AddString("CallId", user.call_id.c_str()) &&
               out.AddInt("UserPresStatus", presence);
  if (every_field) {
    built = built && out.AddString("FirstName", user.first_name.c_str()) &&
            out.AddString("LastName", user.last_name.c_str()) &&
            out.AddString("company", user.company.c_str()) &&
            out.AddString("phone", user.phone.c_str());
  }
  return built;
}

// Any column other than the two name columns falls to the e-mail address. The reference points
// into `user` and lives no longer than it does.
const std::string& ColumnOf(const BrokerUser& user, DirectoryCondition::Column column) {
  switch (column) {
    case DirectoryCondition::Column::kFirstName:
      return user.first_name;
    case DirectoryCondition::Column::kLastName:
      return user.last_name;
    default:
      return user.email;
  }
}

// The view does not copy the text, so it should not be kept beyond the request. A missing key
// reads as empty text.
std::string_view TextOf(const morvelta::MessageContainer& request, const char* key) {
  const char* text = request.GetString(key);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace

void PresenceService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                                 ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* name = request.GetString("Method");
  if (name == nullptr) return;
  const MethodName* found = nullptr;
  for (const MethodName& entry : kMethods) {
    if (::strcasecmp(name, entry.name) == 0) found = &entry;
  }
  if (found == nullptr) return;

  // Identity comes from the endpoint in the envelope, not from a field of the body.
  const std::string owner =
      logins_.LoggedInUser(std::string(envelope.GetSourceEndpoint())).value_or("");
  morvelta::MessageContainer answer;
  if (!answer.AddString("Method", found->name)) return;
  switch (found->method) {
    case Method::kSearch:
      Search(request, owner, answer);
      break;
    case Method::kAllStatus:
      AllStatus(owner, answer);
      break;
    case Method::kUserStatus: {
      const std::string_view call_id = TextOf(request, "CallId");
      const std::optional<BrokerUser> user = users_.FindByCallId(call_id);
      if (user) {
        AddUser(*user, logins_.PresenceOf(user->name), false, answer);
      } else {
        // An unknown call id is echoed as both name and id with status -1, so the client can still
        // match the answer to its question.
        answer.AddString("UserName", std::string(call_id).c_str());
        answer.AddString("CallId", std::string(call_id).c_str());
        answer.AddInt("UserPresStatus", kPresenceUnknown);
      }
      break;
    }
    case Method::kAdd:
      Add(request, owner, answer);
      break;
    case Method::kRemove:
      Remove(request, owner, answer);
      break;
    case Method::kRegistrationInfo: {
      const std::optional<BrokerUser> user = users_.Find(TextOf(request, "Name"));
      // For an unknown name the answer holds the method alone.
      if (user) {
        answer.AddString("UserName", user->name.c_str());
        answer.AddString("DisplayName", user->display.c_str());
        answer.AddString("CallId", user->call_id.c_str());
      }
      break;
    }
    case Method::kBan:
      break;
  }
  // Sent whatever the helper managed to add: a helper that stops early shortens the answer but
  // does not suppress it.
  SendServiceReply(envelope, answer, context);
  // The hook runs after the reply, so whatever it sends through `context` is handed over later
  // than the answer. It is optional, and calling an empty std::function would throw.
  if (found->method == Method::kBan && on_ban_) {
    on_ban_(std::string(envelope.GetSourceEndpoint()), std::string(TextOf(request, "Name")),
            context);
  }
}

// Writes the list number first, then the users. Only the book depends on `owner`; the other lists
// are looked up from the query. A list number without a branch leaves just that number in the
// answer.
void PresenceService::Search(const morvelta::MessageContainer& request, const std::string& owner,
                             morvelta::MessageContainer& answer) const {
  int32_t kind = 0;
  request.GetInt("AddressBook", kind);
  if (!answer.AddInt("AddressBook", kind)) return;
  const std::string_view query = TextOf(request, "Query");
  size_t listed = 0;
  if (kind == kListBook && !owner.empty()) {
    const std::optional<BrokerUser> me = users_.Find(owner);
    // Walks a copy of the book, or an empty one if the owner is not in the directory.
    for (const std::string& name : me ? me->book : std::vector<std::string>{}) {
      const std::optional<BrokerUser> user = users_.Find(name);
      // A name in the book without a user behind it is passed over and does not count towards the
      // limit.
      if (!user) continue;
      // The count is compared before it is raised: the users met at 0 to 99 are added, and the
      // next one finds 100 and ends the list.
      if (listed++ == kMaxListedUsers || !AddUser(*user, logins_.PresenceOf(name), false, answer)) {
        return;
      }
    }
  } else if (kind == kListDirectory) {
    // Parsed by the broker's own reader and compared here: the text never reaches a query
    // language.
    const std::optional<DirectoryCondition> condition = DirectoryCondition::Parse(query);
    // A condition that cannot be parsed ends here with no users listed, instead of matching
    // everybody.
    if (!condition) return;
    for (const BrokerUser& user : users_.All()) {
      if (!condition->Matches(ColumnOf(user, condition->column()))) continue;
      if (listed++ == kMaxListedUsers ||
          !AddUser(user, logins_.PresenceOf(user.name), false, answer)) {
        return;
      }
    }
  } else if (kind == kListUserInfo) {
    const std::optional<BrokerUser> user = users_.Find(query);
    if (user) AddUser(*user, logins_.PresenceOf(user->name), true, answer);
  }
}

void PresenceService::AllStatus(const std::string& owner,
                                morvelta::MessageContainer& answer) const {
  if (owner.empty()) return;
  const std::optional<BrokerUser> me = users_.Find(owner);
  if (!me) return;
  // Taken once, so that all entries of one answer carry the same time.
  const std::array<uint8_t, 16> time = UtcTimeNow();
  size_t listed = 0;
  for (const std::string& name : me->book) {
    // Unlike Search, this does not look the names up, so a book name without a user behind it is
    // listed and counted too.
    if (listed++ == kMaxListedUsers) return;
    if (!answer.AddString("UserName", name.c_str()) ||
        !answer.AddInt("UserPresStatus", logins_.PresenceOf(name)) ||
        !answer.AddBinary("time", time.data(), time.size())) {
      return;
    }
  }
}

// The name is tried first and the call id only if that finds nobody, so the name wins when both
// are sent and point to different users.
void PresenceService::Add(const morvelta::MessageContainer& request, const std::string& owner,
                          morvelta::MessageContainer& answer) {
  std::optional<BrokerUser> user = users_.Find(TextOf(request, "Name"));
  if (!user) user = users_.FindByCallId(TextOf(request, "CallId"));
  // Starting from this value makes a requester who is not logged in get the same answer as an
  // unknown user: result 0 with cause 201.
  UserDirectory::BookChange change = UserDirectory::BookChange::kUnknownUser;
  if (user && !owner.empty()) change = users_.AddToBook(owner, user->name);
  switch (change) {
    case UserDirectory::BookChange::kDone:
      answer.AddInt("Result", 1);
      return;
    case UserDirectory::BookChange::kAlreadyThere:
      // The && serves as a sequence: the cause is added only if the result was.
      answer.AddInt("Result", 0) && answer.AddInt("Cause", kCauseDuplicate);
      return;
    case UserDirectory::BookChange::kFull:
      answer.AddInt("Result", 0) && answer.AddInt("Cause", kCauseDbError);
      return;
    default:
      answer.AddInt("Result", 0) && answer.AddInt("Cause", kCauseNotFound);
      return;
  }
}

void PresenceService::Remove(const morvelta::MessageContainer& request, const std::string& owner,
                             morvelta::MessageContainer& answer) {
  // The owner is checked first, so the directory is not asked to change a book for an empty name.
  // Any outcome but kDone is answered with 0.
  const bool removed = !owner.empty() && users_.RemoveFromBook(owner, TextOf(request, "Name")) ==
                                             UserDirectory::BookChange::kDone;
  answer.AddInt("Result", removed ? 1 : 0);
}

// A participant missing from the directory is still listed, with the name and both statuses but
// without display name and call id. Stops at the first failed add and leaves `body` partly filled,
// so it must not be sent after false.
bool BuildPartsListBody(const std::vector<std::pair<std::string, int32_t>>& parts,
                        const UserDirectory& users, const LoginControl& logins,
                        morvelta::MessageContainer& body) {
  if (!body.AddString("Method", "SendPartsList")) return false;
  for (const auto& [name, status] : parts) {
    const std::optional<BrokerUser> user = users.Find(name);
    bool built = body.AddString("UserName", name.c_str());
    if (user) {
      built = built && body.AddString("DisplayName", user->display.c_str()) &&
              body.AddString("CallId", user->call_id.c_str());
    }
    built = built && body.AddInt("PubConfStatus", status) &&
            body.AddInt("UserPresStatus", logins.PresenceOf(name));
    if (!built) return false;
  }
  return true;
}

// The caller chooses `message_id`. `out` is written only by the last step, so a body that cannot
// be built leaves it alone.
bool BuildPartsList(const std::string& broker_name, const std::string& client,
                    const std::vector<std::pair<std::string, int32_t>>& parts,
                    const UserDirectory& users, const LoginControl& logins, uint32_t message_id,
                    std::vector<uint8_t>& out) {
  morvelta::MessageContainer body;
  if (!BuildPartsListBody(parts, users, logins, body)) return false;
  return BuildServicePush(broker_name, client, kPresenceServiceName, message_id, body, out);
}

}  // namespace kxbroker
