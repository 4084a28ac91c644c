#pragma once

// The texts the session reports about the client as endpoint properties: its network, its
// chosen devices and its last conference. Built from plain values, so that each reads the same
// wherever its values came from.
//
// Threads: free functions without state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta {

struct NetworkReport {
  int32_t net_type = 0;  // 1 dial-up, 2 DSL, 3 cable, 4 T1, 5 other; else unknown
  std::string broker;
  std::string host;
  uint16_t port = 0;
  std::string protocol;
  std::string socks_host;  // empty: no SOCKS proxy
  uint16_t socks_port = 0;
  int32_t socks_version = 0;
  std::string http_proxy_host;  // empty: no HTTP proxy
  uint16_t http_proxy_port = 0;
};

// "Network Info". Proxy user names and passwords never appear in it.
std::string BuildNetworkText(const NetworkReport& report);

// "Hardware Config": one line for each device name given, in this order; empty without any.
std::string BuildHardwareText(const std::optional<std::string>& capture_video,
                              const std::optional<std::string>& capture_audio,
                              const std::optional<std::string>& render_audio);

// "Last Conf": kilobytes are bytes / 1024 rounded down, rates kilobytes * 8 per (whole seconds
// + 1), the duration's hours modulo 24.
std::string BuildLastConferenceText(std::string_view conference, uint64_t sent_bytes,
                                    uint64_t received_bytes, uint64_t connected_ms);

}  // namespace morvelta
