#pragma once

// A whole handshake: the sealed 20-byte header followed by its body, held in one buffer (the form
// a handler receives). Building refuses what a peer could not read; reading treats the input as
// hostile and checks the header before it allocates anything for the body.
//
// Pure functions (the reader is given the byte source); any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/net/handshake/handshake_header.h"

namespace morvelta {

// Sealed header + body into `out`. Refuses a name that is empty, longer than 15 characters or
// not printable ASCII, a version above 31, and a body of 0 or more than 8192 bytes; `out` is
// left empty then.
bool BuildHandshake(std::string_view name, uint8_t version, std::span<const uint8_t> body,
                    std::vector<uint8_t>& out);

// Fills `into` completely from the connection, or answers false.
using HandshakeReadExact = std::function<bool(std::span<uint8_t> into)>;

// Reads exactly 20 bytes, checks them (DecodeHandshakeHeader), then allocates header + body,
// reads exactly the body and checks the body checksum. On any failure `out` is left empty with
// nothing allocated, and nothing is read after a refused header.
bool ReadHandshake(const HandshakeReadExact& read_exact, std::vector<uint8_t>& out);

// ReadHandshake over bytes already in memory: the handshake at the start of `bytes`. `consumed`
// is set to its length (header + body) on success; bytes after it are not looked at.
bool ParseHandshake(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, size_t& consumed);

// The body of a buffer ReadHandshake or BuildHandshake produced (empty for a shorter buffer).
std::span<const uint8_t> HandshakeBody(std::span<const uint8_t> buffer);

}  // namespace morvelta
