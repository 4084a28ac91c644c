/*
 * Converts a test's result record to its 48 stored bytes and back, field by field, so the stored
 * form does not depend on the machine's byte order. Nothing in the bytes names a field, so both
 * functions must keep the same order.
 */
#include "engine/net/bandwidth/bandwidth_test_result.h"

#include <bit>
#include <cstdint>

namespace morvelta {

static_assert(sizeof(double) == 8 && sizeof(float) == 4);

bool WriteBandwidthTestResult(const BandwidthTestResult& result, ByteWriter& writer) {
  writer.WriteU32Le(result.up_response_ms);
  writer.WriteU32Le(result.down_response_ms);
  writer.WriteU64Le(std::bit_cast<uint64_t>(result.bytes_sent));
  writer.WriteU64Le(std::bit_cast<uint64_t>(result.bytes_received));
  writer.WriteU32Le(std::bit_cast<uint32_t>(result.send_rate));
  writer.WriteU32Le(std::bit_cast<uint32_t>(result.receive_rate));
  writer.WriteI32Le(result.min_send_delay_ms);
  writer.WriteI32Le(result.min_receive_delay_ms);
  writer.WriteI32Le(result.max_send_delay_ms);
  // The last answer stands for all ten writes, which relies on a full writer refusing each later
  // one.
  return writer.WriteI32Le(result.max_receive_delay_ms);
}

bool ReadBandwidthTestResult(ByteReader& reader, BandwidthTestResult& out) {
  // One check covers the ten reads below, whose answers are therefore ignored; on a short input
  // nothing has been read yet.
  if (reader.Remaining() < kBandwidthTestResultBytes) return false;
  BandwidthTestResult result{};
  uint64_t bits64 = 0;
  uint32_t bits32 = 0;
  reader.ReadU32Le(result.up_response_ms);
  reader.ReadU32Le(result.down_response_ms);
  reader.ReadU64Le(bits64);
  result.bytes_sent = std::bit_cast<double>(bits64);
  reader.ReadU64Le(bits64);
  result.bytes_received = std::bit_cast<double>(bits64);
  reader.ReadU32Le(bits32);
  result.send_rate = std::bit_cast<float>(bits32);
  reader.ReadU32Le(bits32);
  result.receive_rate = std::bit_cast<float>(bits32);
  reader.ReadI32Le(result.min_send_delay_ms);
  reader.ReadI32Le(result.min_receive_delay_ms);
  reader.ReadI32Le(result.max_send_delay_ms);
  reader.ReadI32Le(result.max_receive_delay_ms);
  out = result;
  return true;
}

}  // namespace morvelta
