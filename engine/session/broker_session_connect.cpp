// The session's server: the current server change, the stored configuration, the binding of
// the transport to the own endpoint name, and the broker names the transport is told.

#include <string.h>

#include <algorithm>
#include <utility>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/session/broker_session.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

// A first four characters that can be a server code (a store key component).
bool HasServerCode(const char* server_id) {
  if (server_id == nullptr || server_id[0] == '\0') return false;
  const std::string_view code =
      std::string_view(server_id, ::strnlen(server_id, config::kServerCodeChars));
  return ConfigKey::IsValidComponent(code);
}

}  // namespace

int BrokerSession::SetCurrentServer(const char* server_id) {
  if (!HasServerCode(server_id)) return kSetServerFailed;
  std::string id(server_id, ::strnlen(server_id, kMaxCredentialChars + 1));
  return OnSessionThread([&] { return SwitchServer(std::move(id)); }, kSetServerFailed);
}

int BrokerSession::SwitchServer(std::string server_id) {
  switching_ = true;
  if (!own_.endpoint_name.empty()) {
    EndpointList::DeleteServerEndpoints(own_.endpoint_name.c_str(), ConfigKey::kCurrentUser);
  }
  own_.endpoint_name.clear();
  LoadServerConfiguration(&server_id);
  const int result = Connect();
  EndSwitch();
  return result;
}

void BrokerSession::LoadServerConfiguration(std::string* server_id) {
  LoadServerConfig(server_, own_.endpoint_name, server_id, random_);
  UpdateBrokerNames(false);
}

int BrokerSession::Connect() {
  transport_used_ = true;
  connected_ = false;
  // Properties of another server go; those of this one stay, so that a reconnect's first
  // login follows their password rule.
  KeepPropertiesOfServer();
  transport_.Stop();
  transport_.NetShutdown();
  // Nothing of the old connection is posted any more; the new one's answers (to the status
  // check below, say) come after this and must not be dropped with the old ones.
  if (switching_) DropStaleMessages();
  if (!transport_.NetInitialize(own_.endpoint_name.c_str()) ||
      transport_.RegisterStreamHandshake() < 0) {
    return -3;
  }
  if (!transport_.Start()) return -4;
  UpdateBrokerNames(true);
  for (const SessionServiceBinding& binding : kServiceBindings) {
    if (!transport_.RegisterService(binding.name, thread_id(), binding.message)) return -5;
  }
  // Whoever is not a broker reaches the peer services only, and opens no link to us until a
  // call expects it.
  const std::vector<std::string> peer_services(kPeerServices.begin(), kPeerServices.end());
  if (!transport_.SetPeerServices(peer_services)) return -5;
  // The links of the brokers, as they go and come back, are the session's news.
  if (!transport_.WatchBrokerLinks(thread_id(), kMsgBrokerLinks)) return -5;
  UpdateExpectedPeers(true);
  std::string credential = identity_ + server_.key;
  const bool credential_set = transport_.SetCredential(credential.c_str());
  kx::SecureZero(credential.data(), credential.size());
  if (!credential_set) return -6;
  if (!transport_.NetSetProxyCredentialPrompt(prompt_)) return -7;

  connected_ = true;
  // A call that ended with the old connection has been posted by what ended it.
  call_end_pending_ = false;
  SetWord(0);
  no_answer_ = 1;
  PostStatus(KXE_NOANSWER, 0);
  CheckUserLoginStatus();

  if (transport_.NetStartListening() >= 1) StoreListenAddresses();
  return 0;
}

void BrokerSession::StoreListenAddresses() {
  std::vector<AcceptEndpoint> addresses;
  transport_.NetGetListenAddresses(&addresses);
  own_.endpoints.clear();
  for (const AcceptEndpoint& address : addresses) {
    if (!address.IsValid()) continue;
    EndpointRecord record;
    record.valid = true;
    record.host = address.record()->host;
    record.port = address.record()->port;
    record.protocol = address.record()->protocol;
    own_.endpoints.push_back(std::move(record));
  }
  // The own name's connect entries are the ways in that peers are told about.
  EndpointList list;
  if (!list.Open(own_.endpoint_name.c_str(), ConfigKey::kCurrentUser)) return;
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok() || !list.RemoveAllConnect()) return;
  for (const EndpointRecord& record : own_.endpoints) {
    const Endpoint entry(record.host.c_str(), record.port, record.protocol.c_str(), nullptr, 0,
                         nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (list.AddConnect(entry) == 0) return;
  }
  transaction.Commit();
}

std::vector<std::string> BrokerSession::BrokerNames() const {
  std::vector<std::string> names;
  const auto add = [&names](std::string_view name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  };
  add(server_.home_broker);
  for (const std::string& name : server_.brokers.names()) add(name);
  for (const ConferenceRecord& slot : slots_) add(slot.trusted_broker);
  return names;
}

bool BrokerSession::IsKnownBroker(std::string_view name) const {
  if (name.empty()) return false;
  if (name == server_.home_broker || server_.brokers.Contains(name)) return true;
  // A conference's broker only for a conference this user created, joined or accepted, while
  // it lasts: the broker part of a name pushed in an invitation makes no broker.
  for (const ConferenceRecord& slot : slots_) {
    if (!slot.trusted_broker.empty() && slot.trusted_broker == name) return true;
  }
  return false;
}

void BrokerSession::UpdateBrokerNames(bool force) {
  std::vector<std::string> names = BrokerNames();
  if (!force && names == given_broker_names_) return;
  if (transport_.SetBrokerNames(names)) given_broker_names_ = std::move(names);
}

}  // namespace morvelta
