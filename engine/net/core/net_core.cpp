/*
 * Runs the process's own network endpoint: one NetCore object holds the name, the handlers, the
 * listeners, the connection threads and the transport log, and the free Net functions forward to
 * it. Initialize must succeed before handlers can be registered or listening can start. The accept
 * thread waits on the listeners and passes each connection to its own thread, which reads one
 * handshake and calls the handler registered under the name in its header. The lifecycle lock
 * serialises Initialize, StartListening and Shutdown; it is taken before the net lock, which
 * guards the name, the flags and the handlers.
 */
#include "engine/net/core/net_core.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/core/listen_address.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/core/tune_flag.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/core/ping_responder.h"
#include "engine/net/socket/socket_constants.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// Failures that say nothing about the listener: the connection went away before we took it,
// or descriptors or buffers are short for a moment.
bool IsTransientAcceptError(int error) {
  // AcceptLoop pauses and keeps the listener for these errors; for others it closes the slot.
  switch (error) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

// The name length, or 0 when it is missing or longer than the own name may be.
size_t NameLength(const char* name) {
  if (name == nullptr) return 0;
  // Looking one character past the limit tells an overlong name from one of exactly the permitted
  // length.
  const size_t length = ::strnlen(name, kMaxOwnEndpointNameChars + 1);
  return length > kMaxOwnEndpointNameChars ? 0 : length;
}

}  // namespace

NetCore& NetCore::Get() {
  // Built on first use, so the locks exist before any call can reach them.
  static NetCore core;
  return core;
}

NetCore::NetCore()
    : connections_(kMaxConnectionHandlers), first_header_timeout_ms_(kFirstHeaderTimeoutMs) {}

// The accept thread must be joined before its member goes, as destroying a joinable std::thread
// ends the process.
NetCore::~NetCore() { Shutdown(); }

bool NetCore::Initialize(const char* endpoint_name) {
  const size_t length = NameLength(endpoint_name);
  std::lock_guard lifecycle(lifecycle_mutex_);
  std::lock_guard lock(net_mutex_);
  // A repeated call succeeds only with the name already in use. The length test comes first, so a
  // null name never reaches the comparison.
  if (initialised_) return length > 0 && own_name_ == endpoint_name;
  if (length == 0) return false;
  {
    std::lock_guard log_lock(log_mutex_);
    // Shutdown leaves the log open, so a later Initialize finds it here and opens no second one;
    // CloseTransportLog is what drops it.
    if (!log_) {
      auto log = std::make_unique<TransportLog>(endpoint_name, TransportLog::kEngineLimitBytes,
                                                TransportLog::kEngineKeptBytes, nullptr,
                                                TransportLog::kEngineExtension);
      if (!log->IsValid()) return false;
      log_ = std::move(log);
    }
  }
  own_name_.assign(endpoint_name, length);
  initialised_ = true;
  return true;
}

void NetCore::Shutdown() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  {
    // Clearing the flags first stops new registrations and makes HandleConnection find no handler.
    // The net lock is released before the joins below, because the accept and connection threads
    // take it themselves and would otherwise deadlock with this call.
    std::lock_guard lock(net_mutex_);
    initialised_ = false;
    listening_ = false;
  }
  // Wake, join, and only then close: closing a descriptor does not wake a poll() on it.
  if (accept_thread_.joinable()) {
    accept_running_.store(false);
    wake_.Set();
    accept_thread_.join();
    wake_.Reset();
  }
  listeners_.CloseAll();
  // The accept thread has ended by now, so no further connection can be started behind StopAll.
  connections_.StopAll();
  std::lock_guard lock(net_mutex_);
  handlers_.Clear();
  own_name_.clear();
}

const char* NetCore::GetLocalEndpoint(char* buffer, size_t size, size_t* needed) const {
  std::lock_guard lock(net_mutex_);
  // Counts the terminating NUL: a name of 5 characters needs 6 bytes. `needed` is written only
  // when the buffer is null or too small.
  const size_t required = own_name_.size() + 1;
  if (buffer == nullptr || size < required) {
    if (needed != nullptr) *needed = required;
    return nullptr;
  }
  std::memcpy(buffer, own_name_.c_str(), required);
  return buffer;
}

bool NetCore::IsLocalEndpoint(const char* name) const {
  const size_t length = NameLength(name);
  std::lock_guard lock(net_mutex_);
  return initialised_ && length > 0 && own_name_ == std::string_view(name, length);
}

int NetCore::RegisterHandshakeHandler(const char* name, HandshakeCallback callback, void* user_data,
                                      bool tune) {
  SetNetTuneFlag(tune);
  if (name == nullptr) return -1;
  // Keeps one character beyond the limit, so that Register rejects an overlong name instead of
  // accepting it cut short.
  const std::string_view text(name, ::strnlen(name, kMaxHandshakeNameChars + 1));
  std::lock_guard lock(net_mutex_);
  if (!initialised_) return -1;
  return handlers_.Register(text, callback, user_data);
}

int NetCore::StartListening() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  std::string name;
  {
    std::lock_guard lock(net_mutex_);
    if (!initialised_) return -1;
    if (listening_) return static_cast<int>(listeners_.Count());
    // Copied so that the endpoint list can be read and the sockets opened without holding the net
    // lock.
    name = own_name_;
  }
  const EndpointList list(name.c_str(), ConfigKey::kCurrentUser);
  const std::optional<uint16_t> port_override = ListenPortOverride();
  const int entries = list.AcceptCount();
  // Accept entries are numbered from 1.
  for (int n = 1; n <= entries; ++n) {
    const std::unique_ptr<AcceptEndpoint> entry = list.GetAccept(n);
    if (!entry || !entry->IsValid()) continue;
    uint16_t port = entry->GetPort();
    // Only a non-zero port is replaced: with an override of 9000, an entry for 7000 listens on
    // 9000, while an entry with port 0 keeps it and OpenEntry opens nothing.
    if (port != 0 && port_override) port = *port_override;
    listeners_.OpenEntry(entry->GetHost() ? entry->GetHost() : "", port,
                         entry->GetProtocol() ? entry->GetProtocol() : "");
  }
  const int count = static_cast<int>(listeners_.Count());
  if (count == 0) return 0;
  // Without a working wake event Shutdown could not end the accept thread's endless wait, so
  // listening is given up.
  if (!wake_.valid()) {
    listeners_.CloseAll();
    return 0;
  }
  wake_.Reset();
  // Set before the thread exists, because AcceptLoop tests it on entry and would return at once.
  accept_running_.store(true);
  try {
    accept_thread_ = std::thread(&NetCore::AcceptLoop, this);
  } catch (const std::system_error&) {
    accept_running_.store(false);
    listeners_.CloseAll();
    return 0;
  }
  {
    std::lock_guard lock(net_mutex_);
    listening_ = true;
  }
  // Called after the net lock is released, since it takes that lock itself. A handler registered
  // earlier under this name stays in place, because the table refuses a differing second one.
  RegisterHandshakeHandler(kPingHandshakeName, PingResponder, nullptr, false);
  return count;
}

int NetCore::GetListenAddresses(std::vector<AcceptEndpoint>* out) const {
  std::lock_guard lock(net_mutex_);
  if (!initialised_ || !listening_) return 0;
  // A null `out` asks for the count alone.
  if (out == nullptr) return static_cast<int>(listeners_.Count());
  *out = listeners_.Addresses();
  return static_cast<int>(out->size());
}

// The lock covers only the reading of the pointer. The core keeps ownership, so the result must
// not be used after CloseTransportLog.
TransportLog* NetCore::transport_log() {
  std::lock_guard lock(log_mutex_);
  return log_.get();
}

void NetCore::CloseTransportLog() {
  std::lock_guard lock(log_mutex_);
  log_.reset();
}

void NetCore::SetFirstHeaderTimeoutMs(uint32_t timeout_ms) {
  // Each connection reads the value once when its thread starts, so a change leaves handshakes
  // already being received on their old budget.
  first_header_timeout_ms_.store(timeout_ms);
}

// Runs on the accept thread. The handles are collected afresh each round, so a slot closed in one
// round is gone from the next wait.
void NetCore::AcceptLoop() {
  std::vector<kx::WaitHandle> handles;
  std::vector<size_t> slots;
  while (accept_running_.load()) {
    handles.clear();
    slots.clear();
    // The wake event first: the lowest ready index wins, so shutdown is never starved.
    handles.push_back(kx::WaitHandle::Of(wake_));
    listeners_.CollectHandles(handles, slots);
    // With no listener left the thread ends by itself; it stays joinable until Shutdown collects
    // it.
    if (slots.empty()) break;
    const int index = kx::WaitAny(handles, nullptr, kx::kInfinite);
    // Shutdown clears accept_running_ before it sets the event, so the loop condition ends the
    // loop here.
    if (index == 0) continue;
    if (index < 1 || static_cast<size_t>(index) > slots.size()) break;
    // Index 0 is the wake event, so index 3 means slots[2].
    const size_t slot = slots[static_cast<size_t>(index) - 1];
    std::unique_ptr<TcpSocket> socket;
    int error = 0;
    const int result = listeners_.Accept(slot, NetTuneFlag(), socket, &error);
    if (result == 1) {
      Dispatch(std::move(socket));
    } else if (result == kSocketFailed) {
      if (IsTransientAcceptError(error)) {
        // The listener stays readable while descriptors are short; pause instead of spinning.
        wake_.Wait(kAcceptRetryPauseMs);
      } else {
        listeners_.Close(slot);
      }
    }
  }
  accept_running_.store(false);
}

void NetCore::Dispatch(std::unique_ptr<TcpSocket> socket) {
  // Returning early destroys the socket, which closes the connection.
  if (!socket->CreateWriteEvent() || !socket->CreateReadEvent()) return;
  {
    // With no handler registered, no thread is spent on the connection. The lock is dropped before
    // Start, so it is not held while Start joins ended threads.
    std::lock_guard lock(net_mutex_);
    if (handlers_.empty()) return;
  }
  std::shared_ptr<TcpSocket> shared(std::move(socket));
  // Refused (too many handlers): `shared` is the last reference, so the connection closes
  // when this returns.
  connections_.Start(shared, [this](std::shared_ptr<TcpSocket> connection) {
    HandleConnection(std::move(connection));
  });
}

void NetCore::HandleConnection(std::shared_ptr<TcpSocket> socket) {
  std::vector<uint8_t> handshake;
  // One budget for the whole handshake, so a peer that sends slowly cannot hold the thread longer
  // by spreading out its bytes.
  uint32_t budget_ms = first_header_timeout_ms_.load();
  if (!ReceiveHandshake(*socket, &budget_ms, handshake)) return;
  HandshakeHeader header;
  if (!UnpackHandshakeHeader(handshake, header)) return;
  // The handler is copied out under the lock and called without it, so a callback can use
  // functions that take the net lock. It must not call Shutdown, which waits for this very thread.
  std::optional<HandshakeHandler> handler;
  {
    std::lock_guard lock(net_mutex_);
    // A handshake that completes after Shutdown has begun finds the flag cleared and gets no
    // handler.
    if (initialised_) handler = handlers_.Find(header.Name());
  }
  // No handler: the connection closes without an answer when the socket goes.
  if (!handler) return;
  handler->callback(handler->user_data, std::move(socket), std::move(handshake));
}

bool NetInitialize(const char* endpoint_name) { return NetCore::Get().Initialize(endpoint_name); }

void NetShutdown() { NetCore::Get().Shutdown(); }

const char* NetGetLocalEndpoint(char* buffer, size_t size, size_t* needed) {
  return NetCore::Get().GetLocalEndpoint(buffer, size, needed);
}

bool NetIsLocalEndpoint(const char* name) { return NetCore::Get().IsLocalEndpoint(name); }

int NetRegisterHandshakeHandler(const char* name, HandshakeCallback callback, void* user_data,
                                bool tune) {
  return NetCore::Get().RegisterHandshakeHandler(name, callback, user_data, tune);
}

int NetStartListening() { return NetCore::Get().StartListening(); }

int NetGetListenAddresses(std::vector<AcceptEndpoint>* out) {
  return NetCore::Get().GetListenAddresses(out);
}

// Null until an Initialize has succeeded, and again after NetCloseTransportLog.
TransportLog* NetTransportLog() { return NetCore::Get().transport_log(); }

void NetCloseTransportLog() { NetCore::Get().CloseTransportLog(); }

void NetSetFirstHeaderTimeoutMs(uint32_t timeout_ms) {
  NetCore::Get().SetFirstHeaderTimeoutMs(timeout_ms);
}

size_t NetConnectionHandlerCount() { return NetCore::Get().RunningConnectionHandlers(); }

}  // namespace morvelta
