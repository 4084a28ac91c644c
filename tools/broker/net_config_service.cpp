/*
 * Answers the configuration requests of clients and remembers what they report, so that control
 * commands can print it later. OnEnvelope unpacks a request and picks a branch by "Method": two
 * branches build an answer for the shared tail to serialize and send, the third only records and
 * returns. The server properties and both report lists sit behind one mutex. Files and request
 * bodies are parsed into locals before it is taken, so slow input does not hold up other threads.
 */
#include "tools/broker/net_config_service.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/message/message_container.h"
#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

// A null method equals nothing, so OnEnvelope can pass on a missing "Method" unchecked.
bool Same(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

// Files larger than this are no properties file.
constexpr std::size_t kMaxPropertiesFileBytes = 1 << 20;

}  // namespace

// Collects into a local map and moves it to `out` only at the end, so a failure halfway leaves the
// caller's map as it was. One non-string value or empty key rejects the whole file, while an empty
// object is accepted and gives no properties.
bool LoadStringProperties(const std::string& path, std::map<std::string, std::string>& out,
                          std::string& why) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Exactly 1048576 bytes still pass. An empty file passes too and is refused below as not being
  // an object.
  if (!file || text.str().size() > kMaxPropertiesFileBytes) {
    why = "cannot read " + EscapeWord(path);
    return false;
  }
  // With exceptions turned off, malformed text yields a discarded value, which is not an object,
  // so the next check covers both cases.
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) {
    why = "not a JSON object";
    return false;
  }
  std::map<std::string, std::string> properties;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string() || key.empty()) {
      why = "not a string: " + EscapeWord(key);
      return false;
    }
    properties[key] = value.get<std::string>();
  }
  out = std::move(properties);
  return true;
}

// Leaves `endpoint` empty, since only the envelope knows it; OnEnvelope fills it in. Missing
// strings become empty ones.
NetConfigService::Configured NetConfigService::ReadConfiguration(
    morvelta::MessageContainer& request) {
  Configured out;
  const auto text = [&request](const char* key) {
    const char* value = request.GetString(key);
    return std::string(value != nullptr ? value : "");
  };
  out.version = text("ClientVersion");
  out.name = text("Name");
  out.system = text("SystemConfiguration");
  request.Rewind();
  if (request.Next() && request.CurrentName() != nullptr) out.first_key = request.CurrentName();
  // The container has a single read position, so this second walk must rewind again or it would
  // miss the entries already passed. "IPConfig" may occur several times and each occurrence adds
  // one way.
  for (request.Rewind(); request.Next();) {
    const char* key = request.CurrentName();
    if (key == nullptr || std::strcmp(key, "IPConfig") != 0) continue;
    uint32_t length = 0;
    const uint8_t* blob = request.CurrentBinary(length);
    const std::optional<morvelta::AcceptRecord> way =
        blob != nullptr ? morvelta::endpoint::ParseAcceptBlob({blob, length}) : std::nullopt;
    // A blob that does not parse still takes its place in the list: a good way for host h, port 5,
    // followed by a bad one is reported as "h:5,?".
    out.ways.push_back(way ? way->host + ":" + std::to_string(way->port) : std::string("?"));
  }
  return out;
}

// Returns a copy, because a later LoadProperties may replace the map as soon as the lock is
// released.
std::optional<std::string> NetConfigService::Property(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = properties_.find(name);
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}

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
      // After one failed add the rest are skipped and `built` stays false, so no partial property
      // list is sent. The lock ends with this branch, before Send.
      built = built && answer.AddString(key.c_str(), value.c_str());
    }
  } else if (Same(method, "UpdateConfiguration")) {
    built = answer.AddString("Method", "ConfigurationUpdated");
    Configured configured = ReadConfiguration(request);
    configured.endpoint = std::string(envelope.GetSourceEndpoint());
    std::lock_guard lock(mutex_);
    // Dropping the oldest entry before adding keeps the list at 1000 at most.
    if (configured_.size() >= kMaxReported) configured_.erase(configured_.begin());
    configured_.push_back(std::move(configured));
  } else if (Same(method, "SetProps")) {
    const char* name = request.GetString("EpPropertyName");
    if (name == nullptr) return;
    const char* value = request.GetString("EpProperty");
    std::lock_guard lock(mutex_);
    if (reported_.size() >= kMaxReported) reported_.erase(reported_.begin());
    reported_.push_back({std::string(envelope.GetSourceEndpoint()), name,
                         value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    // A reported property gets no answer, so this skips the reply code below.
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

// The file is read without the lock. Clearing and refilling then happen under one lock, so no
// reader sees an empty or half-filled map.
bool NetConfigService::LoadProperties(const std::string& path, std::string& why) {
  std::map<std::string, std::string> loaded;
  if (!LoadStringProperties(path, loaded, why)) return false;
  std::lock_guard lock(mutex_);
  properties_.clear();
  // Copied by range because the member map has a transparent comparator and is therefore a
  // different type from `loaded`.
  properties_.insert(loaded.begin(), loaded.end());
  return true;
}

// The word count is part of the match: "net-props" without a path gives nullopt, as an unknown
// command does, not an error line.
std::optional<std::vector<std::string>> NetConfigService::Execute(
    const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "net-props" && words.size() == 2) {
    const std::optional<std::string> path = UnescapeWord(words[1]);
    if (!path) return std::vector<std::string>{"error bad escape"};
    std::string why;
    if (!LoadProperties(*path, why)) return std::vector<std::string>{"error " + why};
    // Taken only after LoadProperties has returned, since that locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    return std::vector<std::string>{"ok props=" + std::to_string(properties_.size())};
  }
  if (words[0] == "net-configs" && words.size() == 1) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    for (const Configured& c : configured_) {
      std::string ways;
      for (const std::string& way : c.ways) ways += (ways.empty() ? "" : ",") + way;
      lines.push_back("config endpoint=" + EscapeWord(c.endpoint) +
                      " first=" + EscapeWord(c.first_key) + " version=" + EscapeWord(c.version) +
                      " name=" + EscapeWord(c.name) + " system=" + EscapeWord(c.system) +
                      " ipconfig=" + (ways.empty() ? std::string("-") : EscapeWord(ways)));
    }
    lines.push_back("end");
    return lines;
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

}  // namespace kxbroker
