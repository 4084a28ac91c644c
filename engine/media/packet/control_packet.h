#pragma once

// Control packets (track 255) are told apart by length alone: 0 bytes a keep-alive, 1 byte a
// key-frame request (its value, 0, is not looked at), 2 or more a receiver report whose first
// LE16 is the report value A; the bytes after it are not interpreted.
//
// Thread safety: pure functions.

#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

enum class ControlKind { kKeepAlive, kKeyRequest, kReceiverReport };

ControlKind ClassifyControlPacket(std::span<const uint8_t> payload);
// The report value A; false when the packet is not a receiver report.
bool ReadReceiverReport(std::span<const uint8_t> payload, uint16_t& report);
std::vector<uint8_t> MakeKeyRequestPacket();

}  // namespace morvelta
