#pragma once

// AcceptEndpoint: holds at most one AcceptRecord, a listen address of this client.
//
// Thread safety: none; an AcceptEndpoint belongs to the thread that uses it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/base/base_object.h"
#include "engine/core/endpoint/endpoint_record.h"

namespace morvelta {

class AcceptEndpoint : public BaseObject {
 public:
  AcceptEndpoint();
  // Copies every non-null text; null stays absent.
  AcceptEndpoint(const char* host, uint16_t port, const char* protocol);
  // No record when the blob is rejected.
  explicit AcceptEndpoint(std::span<const uint8_t> blob);

  bool IsValid() const override { return record_.has_value(); }
  const AcceptRecord* record() const { return record_ ? &*record_ : nullptr; }

  // The accept blob. False without a record or when a text is over 255 characters.
  bool Serialize(std::vector<uint8_t>* out) const;

  const char* GetHost() const;
  uint16_t GetPort() const;
  const char* GetProtocol() const;

 private:
  std::optional<AcceptRecord> record_;
};

}  // namespace morvelta
