/*
 * Zeroes both proxy passwords as a record ends, in each copy separately, while the strings still
 * own their buffers.
 */
#include "engine/core/endpoint/endpoint_record.h"

#include "platform/registry/protected_text.h"

namespace morvelta {

EndpointRecord::~EndpointRecord() {
  kx::SecureZero(socks_password.data(), socks_password.size());
  kx::SecureZero(http_proxy_password.data(), http_proxy_password.size());
}

}  // namespace morvelta
