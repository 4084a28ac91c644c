// Feeds the input to the endpoint, accept and list blob readers (no store is touched).
// A record the endpoint reader accepts must write back to a blob that reads as the same
// record; the same for accept records. Each input is also tried with its checksum
// mended, so that mutations reach the field checks behind it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_list_blob.h"

namespace {

void CheckEndpoint(std::span<const uint8_t> blob) {
  const std::optional<morvelta::EndpointRecord> parsed =
      morvelta::endpoint::ParseEndpointBlob(blob);
  if (!parsed) return;
  std::vector<uint8_t> written;
  if (!morvelta::endpoint::SerializeEndpointBlob(*parsed, &written)) std::abort();
  const std::optional<morvelta::EndpointRecord> again =
      morvelta::endpoint::ParseEndpointBlob(written);
  if (!again || !(*again == *parsed)) std::abort();
}

void CheckAccept(std::span<const uint8_t> blob) {
  const std::optional<morvelta::AcceptRecord> parsed = morvelta::endpoint::ParseAcceptBlob(blob);
  if (!parsed) return;
  std::vector<uint8_t> written;
  if (!morvelta::endpoint::SerializeAcceptBlob(*parsed, &written)) std::abort();
  const std::optional<morvelta::AcceptRecord> again = morvelta::endpoint::ParseAcceptBlob(written);
  if (!again || !(*again == *parsed)) std::abort();
}

void CheckAll(std::span<const uint8_t> input) {
  CheckEndpoint(input);
  CheckAccept(input);
  std::vector<std::span<const uint8_t>> records;
  morvelta::endpoint::ParseEndpointListBlob(input, &records);
  for (std::span<const uint8_t> record : records) {
    if (record.data() < input.data() ||
        record.data() + record.size() > input.data() + input.size()) {
      std::abort();
    }
    CheckEndpoint(record);
    CheckAccept(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  CheckAll(input);
  if (size > 4) {
    std::vector<uint8_t> mended(data, data + size);
    const uint32_t sum = morvelta::endpoint::Checksum(input.subspan(4));
    for (int i = 0; i < 4; ++i) mended[i] = static_cast<uint8_t>(sum >> (8 * i));
    CheckAll(mended);
  }
  return 0;
}
