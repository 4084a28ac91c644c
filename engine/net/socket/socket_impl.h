#pragma once

// The state behind a Socket. Only the socket family uses it.
//
// Threads: everything belongs to the owning thread, except that CloseSocketHandle() from
// another thread takes fd_mutex to shut the descriptor down. The owner therefore changes
// `fd` only under fd_mutex (a fresh descriptor per connect try, Close); reading it on the
// owning thread needs no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/net/socket/socket_constants.h"
#include "platform/sys/event.h"

namespace morvelta {

// One direction of emulated overlapped I/O.
struct SocketIoControl {
  bool in_progress = false;    // writing / reading
  bool signalled_now = false;  // finished without waiting; the next wait reports it at once
  int done = 0;                // bytes done so far
  int wanted = 0;              // bytes asked for
  int last_bytes = 0;          // bytes of the last system call
  int last_error = 0;          // errno of the last failure

  void Start(int length) {
    in_progress = true;
    signalled_now = false;
    done = 0;
    wanted = length;
    last_bytes = 0;
  }
  void Clear() {
    in_progress = false;
    signalled_now = false;
    done = 0;
    wanted = 0;
  }
};

struct SocketImpl {
  explicit SocketImpl(int socket_kind) : kind(socket_kind) {}

  int kind;
  int send_buffer_bytes = kDefaultSocketBufferBytes;
  int receive_buffer_bytes = kDefaultSocketBufferBytes;

  int fd = -1;
  std::mutex fd_mutex;
  // Set once by CloseSocketHandle; every later blocking call fails at once.
  std::atomic<bool> cancelled{false};
  // Polled by every blocking helper beside the socket, so that a cancel wakes waits that a
  // shutdown does not reach (a connect retry pause, a socket not yet created).
  kx::Event cancel{kx::Event::Mode::kManualReset, false};

  // The events of the Windows design; readiness needs none, so these only answer
  // Create*/Close* as before.
  bool write_event = false;
  bool read_event = false;

  const uint8_t* write_source = nullptr;
  std::unique_ptr<uint8_t[]> write_owned;  // a gathered copy
  SocketIoControl write;

  uint8_t* read_destination = nullptr;
  std::unique_ptr<uint8_t[]> read_owned;
  bool own_buffer_read = false;
  SocketIoControl read;

  // A datagram socket bound to the any-address to hear broadcasts is not connected (connect()
  // would bind it to the unicast address of its route): it drops datagrams from any other
  // source than this peer and sends to it.
  bool datagram_peer_set = false;
  uint32_t datagram_peer_address = 0;
  uint16_t datagram_peer_port = 0;

  // Datagram sockets: the last datagram received and how much of it was served.
  std::unique_ptr<uint8_t[]> datagram;
  int datagram_bytes = 0;
  int datagram_served = 0;
  int DatagramLeft() const { return datagram_bytes - datagram_served; }

  int state = kSocketStateNone;
  int origin = kSocketOriginNone;
  int option_profile = kSocketOptionProfile;

  std::string local_address;
  std::string local_port;
  std::string peer_address;
  std::string peer_port;
  std::string target_address;
  std::string target_port;
  std::string bound_address;
  std::string bound_port;
};

}  // namespace morvelta
