#include "tools/broker/net_config_service.h"

#include <strings.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/message/message_container.h"
#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

bool Same(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

// Files larger than this are no properties file.
constexpr std::size_t kMaxPropertiesFileBytes = 1 << 20;

}  // namespace

void NetConfigService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                                  ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  morvelta::MessageContainer answer;
  bool built = false;
  if (Same(method, "GetAppProps")) {
    built = answer.AddString("Method", "SetProps");
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : properties_) {
      built = built && answer.AddString(key.c_str(), value.c_str());
    }
  } else if (Same(method, "UpdateConfiguration")) {
    built = answer.AddString("Method", "ConfigurationUpdated");
  } else if (Same(method, "SetProps")) {
    const char* name = request.GetString("EpPropertyName");
    if (name == nullptr) return;
    const char* value = request.GetString("EpProperty");
    std::lock_guard lock(mutex_);
    if (reported_.size() >= kMaxReported) reported_.erase(reported_.begin());
    reported_.push_back({std::string(envelope.GetSourceEndpoint()), name,
                         value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    return;
  }
  if (!built) return;
  std::vector<uint8_t> body;
  std::vector<uint8_t> reply;
  if (!answer.Serialize(body) || !BuildServiceReply(envelope, context.broker_name(), body, reply)) {
    return;
  }
  context.Send(std::move(reply));
}

std::optional<std::vector<std::string>> NetConfigService::Execute(
    const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "net-props" && words.size() == 2) {
    const std::optional<std::string> path = UnescapeWord(words[1]);
    if (!path) return std::vector<std::string>{"error bad escape"};
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file || text.str().size() > kMaxPropertiesFileBytes) {
      return std::vector<std::string>{"error cannot read " + EscapeWord(*path)};
    }
    const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return std::vector<std::string>{"error not a JSON object"};
    std::map<std::string, std::string> properties;
    for (const auto& [key, value] : json.items()) {
      if (!value.is_string() || key.empty()) {
        return std::vector<std::string>{"error not a string: " + EscapeWord(key)};
      }
      properties[key] = value.get<std::string>();
    }
    std::lock_guard lock(mutex_);
    properties_ = std::move(properties);
    return std::vector<std::string>{"ok props=" + std::to_string(properties_.size())};
  }
  if (words[0] == "net-reported" && words.size() == 1) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    for (const Reported& r : reported_) {
      lines.push_back("prop endpoint=" + EscapeWord(r.endpoint) + " name=" + EscapeWord(r.name) +
                      " value=" + (r.value ? EscapeWord(*r.value) : std::string("-")));
    }
    lines.push_back("end");
    return lines;
  }
  return std::nullopt;
}

std::optional<std::string> NetConfigService::Property(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = properties_.find(name);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kxbroker
