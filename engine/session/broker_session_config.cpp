// The service's configuration as the session keeps it: the server properties with their
// look-up, the request for them, the "NET_CONFIG" handler with the brokers' endpoint lists the
// service pushes, and the redirect to another server.

#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/servers/network_settings.h"
#include "engine/core/servers/server_id.h"
#include "engine/core/servers/setting_io.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/config_messages.h"
#include "engine/session/ep_property_text.h"
#include "engine/session/report_texts.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"

namespace morvelta {
namespace {

bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

// An entry's text; absent ones are empty.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Endpoint lists are imported as connect entries.
constexpr int kConnectEntries = 1;

// The scratch list, emptied, holding what `blob` imports; false (and the scratch list gone)
// when the blob gave no connect entry.
bool ImportIntoScratch(EndpointList& scratch, std::span<const uint8_t> blob) {
  if (!scratch.Open(kScratchEndpointList, ConfigKey::kCurrentUser)) return false;
  scratch.DeleteAll();
  if (blob.empty() || !scratch.ImportBlob(kConnectEntries, blob) || scratch.ConnectCount() < 1) {
    scratch.DeleteAll();
    return false;
  }
  return true;
}

void WriteLastUpdate(const std::string& broker_id) {
  ServerId id;
  if (!ParseServerId(broker_id.c_str(), &id)) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string path = std::string(config::kKeyServers) + "\\" + id.code + "\\" + broker_id;
  ConfigKey key(ConfigKey::kCurrentUser, path.c_str(), false, true);
  servers::WriteNumber(key, config::kLastUpdate, static_cast<int32_t>(seconds));
}

}  // namespace

int BrokerSession::GetProperty(const char* name, char* value) const {
  if (name == nullptr || value == nullptr) return kPropertyMissingArgument;
  std::lock_guard lock(lock_);
  const char* found = server_properties_.GetString(name);
  if (found == nullptr) return kPropertyAbsent;
  CopyTextBounded(found, value, kPropertyValueBytes);
  return 0;
}

bool BrokerSession::HasServerProperties() const {
  std::lock_guard lock(lock_);
  return server_properties_.Count() != 0;
}

void BrokerSession::KeepPropertiesOfServer() {
  std::lock_guard lock(lock_);
  if (properties_code_ == server_.code) return;
  server_properties_.Clear();
  properties_code_.clear();
}

void BrokerSession::SendGetAppProps() {
  if (HasServerProperties()) return;
  MessageContainer body;
  if (BuildGetAppProps(ProcessSettings::Instance().app_name(), body)) {
    SendRequest(kServiceNetConfig, "", server_.home_broker, body);
  }
}

void BrokerSession::UpdateConfiguration() {
  const ProcessSettings& settings = ProcessSettings::Instance();
  MessageContainer body;
  if (BuildUpdateConfiguration(settings.client_version(), settings.app_name(), system_text_,
                               own_.endpoints, body)) {
    SendRequest(kServiceNetConfig, "", server_.home_broker, body);
  }
}

bool BrokerSession::ClearTextPassword() const {
  char method[kPropertyValueBytes];
  return GetProperty(kPropertyAuthenticationMethod, method) == 0 &&
         std::strcmp(method, kClearTextAuthentication) == 0;
}

int BrokerSession::SetProps(const char* name, const char* value) {
  // A temporary name is no endpoint the service keeps properties for.
  if (name == nullptr || name[0] == '\0' || value == nullptr ||
      IsTemporaryName(own_.endpoint_name)) {
    return 0;
  }
  MessageContainer body;
  if (BuildSetProps(name, value[0] != '\0' ? EpPropertyUtf8(value) : std::string(), body)) {
    SendRequest(kServiceNetConfig, "", server_.home_broker, body);
  }
  return 0;
}

void BrokerSession::SendLinkReports() {
  static constexpr const char* kDeviceReports[kDeviceLists] = {
      kPropertyAudioCapture, kPropertyAudioRender, kPropertyVideoCapture};
  for (std::size_t kind = 0; kind < kDeviceLists; ++kind) {
    SetProps(kDeviceReports[kind], device_lists_[kind].c_str());
  }
  SetProps(kPropertyDirectX, direct_x_text_.c_str());

  EndpointList home;
  if (home.Open(server_.home_broker.c_str(), ConfigKey::kCurrentUser)) {
    if (const std::unique_ptr<Endpoint> entry = home.GetConnect(1)) {
      NetworkReport report;
      report.net_type = SetNetType(-1);
      report.broker = server_.home_broker;
      report.host = TextOrEmpty(entry->GetHost());
      report.port = entry->GetPort();
      report.protocol = TextOrEmpty(entry->GetProtocol());
      report.socks_host = TextOrEmpty(entry->GetSocksHost());
      if (!report.socks_host.empty()) {
        report.socks_port = entry->GetSocksPort();
        report.socks_version = entry->GetSocksVersion();
      }
      report.http_proxy_host = TextOrEmpty(entry->GetHttpProxy());
      if (!report.http_proxy_host.empty()) {
        report.http_proxy_port = entry->GetHttpProxyPort();
      }
      SetProps(kPropertyNetworkInfo, BuildNetworkText(report).c_str());
    }
  }

  const ConfigKey client(ConfigKey::kCurrentUser, config::kKeyClient, true, false);
  const std::string hardware =
      BuildHardwareText(servers::ReadText(client, config::kCaptureVideoName, kMaxRecordTextBytes),
                        servers::ReadText(client, config::kCaptureAudioName, kMaxRecordTextBytes),
                        servers::ReadText(client, config::kRenderAudioName, kMaxRecordTextBytes));
  if (!hardware.empty()) SetProps(kPropertyHardwareConfig, hardware.c_str());
}

void BrokerSession::ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes,
                                         uint64_t connected_ms) {
  SetProps(kPropertyLastConf,
           BuildLastConferenceText(last_conference_name_, sent_bytes, received_bytes, connected_ms)
               .c_str());
}

int BrokerSession::OnPropertyCommand(int op, kx::Variant* value) {
  // Set only, with [name, value, ...] of texts.
  if (op != kOpSet || value == nullptr || !value->IsArrayOfVariants() ||
      value->array().size() < 2) {
    return kNodeUnknownCommand;
  }
  std::string name;
  std::string text;
  if (!value->array()[0].ToString(&name) || !value->array()[1].ToString(&text)) {
    return kNodeUnknownCommand;
  }
  return OnSessionThread(
      [&] {
        SetProps(name.c_str(), text.c_str());
        return static_cast<int>(kNodeDone);
      },
      kCommandFailed);
}

bool BrokerSession::StoreEpConfig(const std::string& broker_id, std::span<const uint8_t> blob) {
  EndpointList scratch;
  if (!ImportIntoScratch(scratch, blob)) return false;
  EndpointList list;
  if (!EndpointList::IsValidName(broker_id) ||
      !list.Open(broker_id.c_str(), ConfigKey::kCurrentUser)) {
    scratch.DeleteAll();
    return false;
  }
  // The entry that worked last stays first when the new list still holds it.
  int keep_first = 0;
  if (const std::unique_ptr<Endpoint> first = list.GetConnect(1)) {
    const int count = scratch.ConnectCount();
    for (int n = 1; n <= count && keep_first == 0; ++n) {
      const std::unique_ptr<Endpoint> entry = scratch.GetConnect(n);
      if (entry && entry->GetPort() == first->GetPort() &&
          ::strcasecmp(TextOrEmpty(entry->GetHost()).c_str(),
                       TextOrEmpty(first->GetHost()).c_str()) == 0) {
        keep_first = n;
      }
    }
  }
  list.RemoveAllConnect();
  const bool stored = list.ImportBlob(kConnectEntries, blob);
  if (keep_first > 1) list.MoveConnectToFront(keep_first);
  scratch.DeleteAll();
  if (stored) WriteLastUpdate(broker_id);
  return stored;
}

uint32_t BrokerSession::HandleNetConfig(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  const char* method = body.GetString(kKeyMethod);
  if (SameMethod(method, kMethodConfigurationUpdated)) return kResultConfigurationHandled;
  if (SameMethod(method, kMethodSetProps)) {
    MessageContainer properties;
    if (!body.CopyTo(properties)) return KXE_BAD_REPLY;
    std::lock_guard lock(lock_);
    server_properties_ = std::move(properties);
    properties_code_ = server_.code;
    return KXE_SERVER_PROPERTIES;
  }
  if (SameMethod(method, kMethodUpdateConfiguration)) {
    return OnUpdateConfiguration(body, envelope.source_service);
  }
  if (SameMethod(method, kMethodRedirectTo)) return OnRedirectTo(body);
  return KXE_UNKNOWN_METHOD;
}

uint32_t BrokerSession::OnUpdateConfiguration(MessageContainer& body,
                                              std::string_view source_service) {
  // Each list belongs to the "Name" before it. Only the current server's brokers take one:
  // the ways and key stored for another server's brokers are that service's, and a list
  // planted for them would send its key to a host this broker chose. A list after any other
  // name, or before any name, is skipped.
  std::string broker_id;
  std::string last_id;
  bool stored = false;
  for (body.Rewind(); body.Next();) {
    const char* key = body.CurrentName();
    if (key == nullptr) continue;
    if (::strcmp(key, kKeyBrokerName) == 0) {
      const char* name = body.CurrentString();
      broker_id = name != nullptr && IsServerIdOfCode(name, server_.code) ? name : "";
      if (!broker_id.empty()) last_id = broker_id;
    } else if (::strcmp(key, kKeyEpConfig) == 0 && !broker_id.empty()) {
      uint32_t length = 0;
      const uint8_t* blob = body.CurrentBinary(length);
      if (blob != nullptr && StoreEpConfig(broker_id, {blob, length})) stored = true;
    }
  }
  if (source_service.size() == sizeof(kServiceCluster) - 1 &&
      ::strncasecmp(source_service.data(), kServiceCluster, source_service.size()) == 0 &&
      !last_id.empty()) {
    LoadServerList(server_.code, server_.brokers);
    UpdateBrokerNames(false);
  }
  // The pushed ways take the user's network mode; a push that stored nothing changes nothing.
  if (stored) ReapplyNetworkMode();
  return kResultConfigurationHandled;
}

uint32_t BrokerSession::OnRedirectTo(const MessageContainer& body) {
  const char* name = body.GetString(kKeyBrokerName);
  uint32_t length = 0;
  const uint8_t* blob = body.GetBinary(kKeyEpConfig, length);
  // A broker moves the client only among its own server's brokers: following it to another
  // server would hand that server's stored key to a host this broker named.
  if (name == nullptr || blob == nullptr || !IsServerIdOfCode(name, server_.code)) return 0;
  // Checked on the scratch list first, so that a damaged list changes nothing.
  EndpointList scratch;
  if (!ImportIntoScratch(scratch, {blob, length})) return 0;
  scratch.DeleteAll();
  EndpointList list;
  if (!list.Open(name, ConfigKey::kCurrentUser) || !list.RemoveAllConnect() ||
      !list.ImportBlob(kConnectEntries, {blob, length})) {
    return 0;
  }
  ReapplyNetworkMode();
  return SwitchServer(name) == 0 ? kResultConfigurationHandled : KXE_TRANSPORT_ERROR;
}

}  // namespace morvelta
