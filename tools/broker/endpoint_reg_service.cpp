/*
 * Handles registration requests: it asks the user directory whether the registrar is known and the
 * registry for a new name and key, then replies with both or with a refusal. Envelopes that do not
 * parse or name another method get no answer. The registry entry is made before the reply, so a
 * failed reply has to undo it.
 */
#include "tools/broker/endpoint_reg_service.h"

#include <strings.h>

#include "engine/core/message/message_container.h"
#include "tools/broker/service_push.h"

namespace kxbroker {
namespace {

constexpr char kRegisterMethod[] = "RegisterEndpoint";
constexpr char kAnswerMethod[] = "EndpointRegistered";
constexpr char kKillMethod[] = "KillEndpoint";
constexpr int32_t kRegistered = 0;
constexpr int32_t kRefused = 1;

}  // namespace

void EndpointRegService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                                    ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  if (method == nullptr || ::strcasecmp(method, kRegisterMethod) != 0) return;
  const char* registrar = request.GetString("Registrar");

  std::optional<EndpointRegistry::Issued> issued;
  // issued stays empty both for an unknown registrar and when the registry has no number left, so
  // the two cases get the same answer.
  if (registrar != nullptr && users_.Find(registrar)) issued = registry_.Issue(registrar);
  morvelta::MessageContainer answer;
  bool built = answer.AddString("Method", kAnswerMethod);
  if (issued) {
    built = built && answer.AddInt("Result", kRegistered) &&
            answer.AddString("Name", issued->name.c_str()) &&
            answer.AddString("Password", issued->key.c_str());
  } else {
    built = built && answer.AddInt("Result", kRefused);
  }
  if (!built || !SendServiceReply(envelope, answer, context)) {
    // Without a reply the client never learns the name, and the entry would keep its number taken.
    if (issued) registry_.Forget(issued->name);
  }
}

// Only builds the bytes; sending them is left to the caller.
bool BuildKillEndpoint(const std::string& broker_name, const std::string& client,
                       uint32_t message_id, std::vector<uint8_t>& out) {
  morvelta::MessageContainer body;
  return body.AddString("Method", kKillMethod) &&
         BuildServicePush(broker_name, client, kEndpointRegServiceName, message_id, body, out);
}

}  // namespace kxbroker
