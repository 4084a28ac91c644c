/*
 * Fills the caller's container with one configuration request, clearing it first so that nothing
 * of an earlier message goes along. A false return can leave the container partly filled, so it is
 * fit to send only after true. Views are copied into strings because the container is handed
 * null-terminated text.
 */
#include "engine/session/config_messages.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"

namespace morvelta {

bool BuildUpdateConfiguration(std::string_view client_version, std::string_view app_name,
                              std::string_view system_text,
                              std::span<const EndpointRecord> listen_addresses,
                              MessageContainer& out) {
  out.Clear();
  const std::string version(client_version);
  const std::string name(app_name);
  const std::string system(
      system_text.substr(0, Utf8CutLength(system_text, kMaxSystemConfigurationBytes)));
  // The broker reads the version before it knows the method.
  if (!out.AddString(kKeyClientVersion, version.c_str()) ||
      !out.AddString(kKeyMethod, kMethodUpdateConfiguration) ||
      !out.AddString(kKeyBrokerName, name.c_str()) ||
      !out.AddString(kKeySystemConfiguration, system.c_str())) {
    return false;
  }
  for (const EndpointRecord& address : listen_addresses) {
    // An address that cannot be described is skipped, while a failed add below ends the whole
    // build. Three addresses, one without a host, thus give at most two values, in list order
    // under the same key.
    if (!address.valid || address.host.empty() || address.protocol.empty()) continue;
    AcceptRecord accept;
    accept.valid = true;
    accept.host = address.host;
    accept.port = address.port;
    accept.protocol = address.protocol;
    std::vector<uint8_t> blob;
    if (!endpoint::SerializeAcceptBlob(accept, &blob)) continue;
    if (!out.AddBinary(kKeyIPConfig, blob.data(), blob.size())) {
      return false;
    }
  }
  return true;
}

bool BuildGetAppProps(std::string_view app_name, MessageContainer& out) {
  out.Clear();
  const std::string name(app_name);
  return out.AddString(kKeyMethod, kMethodGetAppProps) &&
         out.AddString(kKeyBrokerName, name.c_str());
}

bool BuildSetProps(std::string_view name, std::string_view utf8_value, MessageContainer& out) {
  out.Clear();
  const std::string property(name);
  if (!out.AddString(kKeyMethod, kMethodSetProps) ||
      !out.AddString(kKeyEpPropertyName, property.c_str())) {
    return false;
  }
  // Method and property name are already in, so an empty value is a complete request and no
  // failure.
  if (utf8_value.empty()) return true;
  const std::string value(utf8_value);
  return out.AddString(kKeyEpProperty, value.c_str());
}

}  // namespace morvelta
