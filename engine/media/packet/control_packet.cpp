/*
 * Tells control packets apart by their length and reads or builds their small payloads.
 */
#include "engine/media/packet/control_packet.h"

#include "engine/core/wire/byte_reader.h"
#include "engine/media/packet/media_packet_types.h"

namespace morvelta {

ControlKind ClassifyControlPacket(std::span<const uint8_t> payload) {
  if (payload.empty()) return ControlKind::kKeepAlive;
  if (payload.size() == kControlKeyRequestBytes) return ControlKind::kKeyRequest;
  return ControlKind::kReceiverReport;
}

bool ReadReceiverReport(std::span<const uint8_t> payload, uint16_t& report) {
  if (payload.size() < kControlReportMinBytes) return false;
  ByteReader reader(payload);
  return reader.ReadU16Le(report);
}

// Parentheses matter: they make one zero byte, while braces would make the two bytes 1 and 0,
// which classify as a receiver report.
std::vector<uint8_t> MakeKeyRequestPacket() { return std::vector<uint8_t>(1, 0); }

}  // namespace morvelta
