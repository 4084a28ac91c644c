/*
 * Converts a network test record to and from its fixed stored form, and sets or reads its text.
 * Writing and parsing go through the fields in the same order, so a change on one side needs the
 * same change on the other.
 */
#include "engine/net/nettest/network_test_record.h"

#include <algorithm>
#include <cstring>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/bandwidth/bandwidth_test_result.h"
#include "engine/net/nettest/nettest_constants.h"

namespace morvelta {

// A field that changes the struct's size stops the build here until the stored form is changed
// with it.
static_assert(sizeof(NetworkTestRecord) == kNetworkTestRecordBytes);

std::vector<uint8_t> SerializeNetworkTestRecord(const NetworkTestRecord& record) {
  std::vector<uint8_t> out;
  out.reserve(kNetworkTestRecordBytes);
  ByteWriter writer(out);
  writer.WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.text),
                                             kNetworkTestTextBytes));
  WriteBandwidthTestResult(record.result, writer);
  writer.WriteI32Le(record.progress);
  writer.WriteI32Le(record.reserved);
  return out;
}

bool ParseNetworkTestRecord(std::span<const uint8_t> bytes, NetworkTestRecord& out) {
  if (bytes.size() != kNetworkTestRecordBytes) return false;
  ByteReader reader(bytes);
  // Fields are read into a local record, so a read that fails halfway has not touched the
  // caller's.
  NetworkTestRecord record{};
  std::span<const uint8_t> text;
  if (!reader.ReadBytes(kNetworkTestTextBytes, text) ||
      !ReadBandwidthTestResult(reader, record.result) || !reader.ReadI32Le(record.progress) ||
      !reader.ReadI32Le(record.reserved)) {
    return false;
  }
  std::memcpy(record.text, text.data(), kNetworkTestTextBytes);
  // A stored text may fill all its bytes without a NUL; it then loses its last character here.
  record.text[kNetworkTestTextBytes - 1] = '\0';
  out = record;
  return true;
}

void SetNetworkTestText(NetworkTestRecord& record, std::string_view text, size_t max_chars) {
  // With 300 characters and a max_chars of 1000 the copy stops at 255, which leaves the last
  // zeroed byte as the NUL.
  const size_t chars = std::min({text.size(), max_chars, kNetworkTestTextBytes - 1});
  std::memset(record.text, 0, kNetworkTestTextBytes);
  std::memcpy(record.text, text.data(), chars);
}

std::string_view NetworkTestText(const NetworkTestRecord& record) {
  return std::string_view(record.text, ::strnlen(record.text, kNetworkTestTextBytes));
}

}  // namespace morvelta
