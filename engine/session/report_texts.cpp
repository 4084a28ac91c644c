/*
 * Formats plain values into labelled, multi-line texts about the client's network, devices and
 * last conference. The builders start from an empty string and append line by line through
 * AppendFormat, which sizes each piece to its content, so long names are not cut.
 */
#include "engine/session/report_texts.h"

#include <cinttypes>
#include <cstdio>

namespace morvelta {
namespace {

const char* NetTypeName(int32_t type) {
  switch (type) {
    case 1:
      return "Dial-up";
    case 2:
      return "DSL";
    case 3:
      return "Cable";
    case 4:
      return "T1";
    case 5:
      return "Other";
    default:
      return "I dont know";
  }
}

// Arguments pass through C varargs, so callers hand over c_str() pointers and plain integers,
// never a std::string. They are formatted twice: once to measure, once to write.
template <typename... Args>
void AppendFormat(std::string& out, const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return;
  // The measured length leaves out the terminator that snprintf writes; the extra byte holds it
  // and the resize drops it again.
  std::string piece(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(piece.data(), piece.size(), format, args...);
  piece.resize(static_cast<std::size_t>(length));
  out += piece;
}

}  // namespace

std::string BuildNetworkText(const NetworkReport& report) {
  std::string out;
  AppendFormat(out, "Type:      %s\n", NetTypeName(report.net_type));
  AppendFormat(out, "Broker:    %s\n", report.broker.c_str());
  AppendFormat(out, "Host:      %s\n", report.host.c_str());
  AppendFormat(out, "Port:      %d\n", static_cast<int>(report.port));
  AppendFormat(out, "Protocol:  %s\n", report.protocol.c_str());
  if (!report.socks_host.empty()) {
    AppendFormat(out, "ProxyHost: %s\n", report.socks_host.c_str());
    AppendFormat(out, "ProxyPort: %d\n", static_cast<int>(report.socks_port));
    AppendFormat(out, "SocksVer : %d\n", static_cast<int>(report.socks_version));
  }
  // Independent of the SOCKS block: with both proxies set, ProxyHost and ProxyPort appear twice,
  // SOCKS first.
  if (!report.http_proxy_host.empty()) {
    AppendFormat(out, "ProxyHost: %s\n", report.http_proxy_host.c_str());
    AppendFormat(out, "ProxyPort: %d\n", static_cast<int>(report.http_proxy_port));
  }
  return out;
}

std::string BuildHardwareText(const std::optional<std::string>& capture_video,
                              const std::optional<std::string>& capture_audio,
                              const std::optional<std::string>& render_audio) {
  std::string out;
  if (capture_video) AppendFormat(out, "Video Capture:   %s\n", capture_video->c_str());
  if (capture_audio) AppendFormat(out, "Audio Capture:   %s\n", capture_audio->c_str());
  if (render_audio) AppendFormat(out, "Audio Render:    %s\n", render_audio->c_str());
  return out;
}

std::string BuildLastConferenceText(std::string_view conference, uint64_t sent_bytes,
                                    uint64_t received_bytes, uint64_t connected_ms) {
  const uint64_t sent_kb = sent_bytes / 1024;
  const uint64_t received_kb = received_bytes / 1024;
  const uint64_t seconds = connected_ms / 1000;
  const std::string name(conference);
  std::string out;
  AppendFormat(out, " Name        %s\n", name.c_str());
  AppendFormat(out, " Bytes   s/r %5" PRIu64 "/%-5" PRIu64 " kB\n", sent_kb, received_kb);
  // The + 1 avoids a division by zero below one second. Example: 1048576 bytes in 9500 ms are 1024
  // kB and 9 s, so 1024 * 8 / 10 prints 819.
  AppendFormat(out, " Bitrate s/r %5" PRIu64 "/%-5" PRIu64 " kbit\n", sent_kb * 8 / (seconds + 1),
               received_kb * 8 / (seconds + 1));
  // Example: 90061000 ms are 25 h 1 min 1 s, printed as 01:01:01. This last line has no newline.
  AppendFormat(out, " Duration    %02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600 % 24,
               seconds / 60 % 60, seconds % 60);
  return out;
}

}  // namespace morvelta
