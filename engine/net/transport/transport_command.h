#pragma once

// TransportCommand: the one-slot mailbox's content, filled by the calling thread and served by
// the transport thread (which also writes the result). Install commands come from connect
// threads and from the acceptor; the others from API calls.
//
// Threads: filled by the issuing thread, then used by the transport thread alone until it
// signals the command done (see CommandMailbox).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/socket/tcp_socket.h"
#include "morvelta/morvelta.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

enum class TransportCommandKind : uint8_t {
  kStop = 0,  // the worker's own stop event carries it; never placed in the mailbox
  kInstall = 1,
  kDropEndpoint = 2,
  kBindThread = 3,
  kBindWindow = 4,
  kLookUp = 5,
  kUnbind = 6,
};

// Link directions as this engine sees a link.
inline constexpr uint8_t kWriteLink = 0;
inline constexpr uint8_t kReadLink = 1;

struct InstallArguments {
  uint8_t direction = kWriteLink;
  std::shared_ptr<TcpSocket> socket;  // null: a connect that failed
  uint8_t peer_version = 0;
  bool accepted = false;
  uint16_t keep_alive_interval_ms = 0;
  uint8_t keep_alive_count = 0;
  // The transport run the socket belongs to; a stale one is closed.
  uint64_t generation = 0;
  // Accepted: the address the peer connected from.
  std::string remote_host;
};

struct TransportCommand {
  TransportCommandKind kind = TransportCommandKind::kLookUp;
  std::string name;  // endpoint or service
  InstallArguments install;
  kx::ThreadId thread = 0;
  KXWindow window{};
  uint32_t message_id = 0;
  // Written by the transport thread: 1 done, 0 refused.
  uint8_t result = 0;
};

}  // namespace morvelta
