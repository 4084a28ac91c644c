// Feeds arbitrary request bodies to the test broker's registration, login and presence
// services, as a logged-in client and as a stranger would send them. The first byte picks the
// service and the sender; the rest is the body. Every answer must be a reply under the
// request's id, addressed back to the sender, whose body reads back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tools/broker/endpoint_reg_service.h"
#include "tools/broker/endpoint_registry.h"
#include "tools/broker/link_credentials.h"
#include "tools/broker/login_control.h"
#include "tools/broker/login_service.h"
#include "tools/broker/presence_service.h"
#include "tools/broker/service_push.h"
#include "tools/broker/user_directory.h"

namespace {

constexpr char kBroker[] = "FUZZ:1";
constexpr char kMember[] = "FUZZ:2";
constexpr char kStranger[] = "(**):9";
constexpr uint32_t kRequestId = 4242;

class Context final : public kxbroker::ServiceContext {
 public:
  const std::string& broker_name() const override { return name_; }
  void Send(std::vector<uint8_t> envelope) override {
    morvelta::TransportEnvelope sent;
    if (!sent.Attach(envelope)) __builtin_trap();
    if (sent.GetKind() == morvelta::kEnvelopeKindRequest) return;  // a push to another client
    if (sent.GetMessageId() != kRequestId || sent.GetDestinationEndpoint() != source) {
      __builtin_trap();
    }
    morvelta::MessageContainer body;
    if (!body.Deserialize(sent.GetBody())) __builtin_trap();
  }
  std::string source;

 private:
  std::string name_ = kBroker;
};

struct World {
  kxbroker::UserDirectory users;
  kxbroker::LoginControl logins;
  kxbroker::EndpointRegistry endpoints{kBroker};
  kxbroker::LinkCredentials credentials;
  kxbroker::PushIds push_ids;
  std::unique_ptr<kxbroker::BrokerService> services[3];

  World() {
    std::string error;
    users.Parse(R"({"users": [
      {"name": "alice", "call_id": "1", "rights": 1, "last_name": "O'Brien",
       "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99", "book": ["bob"]},
      {"name": "bob", "call_id": "2", "rights": 1, "email": "bob@example.test",
       "password_md5": "5f4dcc3b5aa765d61d8327deb882cf99"}]})",
                error);
    logins.NoteLoggedIn(kMember, "alice", false);
    services[0] = std::make_unique<kxbroker::LoginService>(kxbroker::LoginServiceParts{
        users, logins, endpoints, credentials, [] { return false; }, push_ids});
    services[1] = std::make_unique<kxbroker::EndpointRegService>(users, endpoints);
    services[2] = std::make_unique<kxbroker::PresenceService>(users, logins);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  kxbroker::BrokerService& service = *world.services[data[0] % 3];
  Context context;
  context.source = (data[0] & 0x80) != 0 ? kStranger : kMember;
  const std::string name(service.Name());
  morvelta::EnvelopeAddress address{context.source, name, "", kBroker, name};
  morvelta::TransportEnvelope request;
  if (!request.Build(true, kRequestId, address, 20000, {data + 1, size - 1})) return 0;
  std::vector<uint8_t> bytes = request.TakeBuffer();
  morvelta::TransportEnvelope envelope;
  if (!envelope.Attach(bytes)) return 0;
  service.OnEnvelope(envelope, context);
  // Logins the input made are undone, so that each input starts from the same state; the
  // registry's names run out after about a thousand registrations and are refused then.
  world.logins.NoteLoggedIn(kMember, "alice", false);
  return 0;
}
