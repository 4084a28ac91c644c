#pragma once

// A plain TCP connection for the tests that play a peer, independent of the sockets under
// test: it can come from a chosen loopback address, and it sends exactly the bytes given
// (hellos, frames, damaged frames).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/unique_fd.h"

namespace morvelta::testing {

class RawConnection {
 public:
  // Connects from `source` (port chosen by the system) to 127.0.0.1:port; check connected().
  RawConnection(const char* source, uint16_t port);

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool WriteAll(const std::vector<uint8_t>& bytes);
  // Exactly `count` bytes within the time; empty on a time-out or a close.
  std::vector<uint8_t> ReadExact(size_t count, int timeout_ms);
  // A whole handshake (header and body); empty on failure.
  std::vector<uint8_t> ReadHandshake(int timeout_ms);
  // -1 when the peer closed within the time, 1 when bytes arrived, 0 when it kept silent.
  int AwaitCloseOrData(int timeout_ms);
  void Close() { fd_.reset(); }

 private:
  kx::UniqueFd fd_;
};

// A frame as a peer writes it: the header with the given fields, then the payload.
std::vector<uint8_t> FrameBytes(const std::vector<uint8_t>& payload, uint8_t track,
                                uint32_t clock_ms = 0);

// The whole "_KX_STREAMS_" hello of a connecting channel.
std::vector<uint8_t> HelloBytes(uint8_t kind, const std::string& conference,
                                const std::string& own_user, const std::string& other_user,
                                const std::string& endpoint, std::vector<uint8_t> tracks);

// Bytes 0, 1, 2, ... (mod 251, so that the checksum samples differ).
std::vector<uint8_t> Pattern(size_t size, uint8_t first = 0);

}  // namespace morvelta::testing
