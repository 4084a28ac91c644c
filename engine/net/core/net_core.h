#pragma once

// The net core: the own endpoint name, the handshake handlers, the listeners on the own
// endpoint's accept entries, the accept thread and one handler thread per accepted
// connection. Every raw connection opens with a handshake whose name picks the handler.
//
// Lifecycle: uninitialised -> initialised (NetInitialize) -> listening (NetStartListening:
// at least one listener and the accept thread) -> uninitialised (NetShutdown).
//
// Threads: every Net* function may be called from any thread. NetInitialize,
// NetStartListening and NetShutdown are serialised; the net lock guards the name, the flags
// and the handlers; the listener table has its own lock. Handshake callbacks run on their
// connection's thread without either lock and must not call NetShutdown.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/net/core/connection_handlers.h"
#include "engine/net/core/handler_table.h"
#include "engine/net/core/listener_table.h"
#include "engine/net/tlog/transport_log.h"
#include "platform/sys/event.h"

namespace morvelta {

class NetCore {
 public:
  // The process's one net core.
  static NetCore& Get();

  ~NetCore();
  NetCore(const NetCore&) = delete;
  NetCore& operator=(const NetCore&) = delete;

  bool Initialize(const char* endpoint_name);
  void Shutdown();
  const char* GetLocalEndpoint(char* buffer, size_t size, size_t* needed) const;
  bool IsLocalEndpoint(const char* name) const;
  int RegisterHandshakeHandler(const char* name, HandshakeCallback callback, void* user_data,
                               bool tune);
  int StartListening();
  int GetListenAddresses(std::vector<AcceptEndpoint>* out) const;

  TransportLog* transport_log();
  void CloseTransportLog();

  void SetFirstHeaderTimeoutMs(uint32_t timeout_ms);
  size_t RunningConnectionHandlers() const { return connections_.Running(); }

 private:
  NetCore();

  void AcceptLoop();
  void Dispatch(std::unique_ptr<TcpSocket> socket);
  void HandleConnection(std::shared_ptr<TcpSocket> socket);

  // Serialises Initialize, StartListening and Shutdown (held while the accept thread is
  // joined, which the net lock must not be: the accept thread takes it to dispatch).
  std::mutex lifecycle_mutex_;
  mutable std::mutex net_mutex_;
  std::string own_name_;
  bool initialised_ = false;
  bool listening_ = false;
  HandlerTable handlers_;

  ListenerTable listeners_;
  ConnectionHandlers connections_;
  kx::Event wake_{kx::Event::Mode::kManualReset, false};
  std::atomic<bool> accept_running_{false};
  std::thread accept_thread_;
  std::atomic<uint32_t> first_header_timeout_ms_;

  std::mutex log_mutex_;
  std::unique_ptr<TransportLog> log_;
};

// Sets the own endpoint name (1 .. 255 characters) and opens its transport log (unless one
// is open). When already initialised: whether `endpoint_name` is the own name. False when
// the log cannot be opened.
bool NetInitialize(const char* endpoint_name);

// Stops the accept thread (woken, then joined), closes the listeners, cancels and joins the
// connection handler threads, forgets the handlers and the own name. The transport log stays
// (NetCloseTransportLog).
void NetShutdown();

// Copies the own name (empty when not initialised) into `buffer`; null when it does not fit,
// with *needed = length + 1.
const char* NetGetLocalEndpoint(char* buffer, size_t size, size_t* needed);

// The name (1 .. 255 characters) equals the own name, case-sensitively.
bool NetIsLocalEndpoint(const char* name);

// Sets the tune flag to `tune` first, even when the call then refuses. -1 for a missing
// callback, a name not of 1 .. 15 characters, an uninitialised core, or a name registered
// with another callback or user data; else the number of handlers.
int NetRegisterHandshakeHandler(const char* name, HandshakeCallback callback, void* user_data,
                                bool tune);

// Opens a listener per accept entry of the own endpoint (HKCU), starts the accept thread and
// registers the ping responder. -1 when not initialised; when listening already, the number
// of listeners. The port in kListenPortVariable, when set, replaces every entry's port.
int NetStartListening();

// When listening: with `out`, fills it with one entry per listener and answers the count;
// without, the count. 0 when not listening.
int NetGetListenAddresses(std::vector<AcceptEndpoint>* out);

// The log NetInitialize opened; null when none. Valid until NetCloseTransportLog.
TransportLog* NetTransportLog();
// Deletes the transport log object (the transport's stop).
void NetCloseTransportLog();

// How long an accepted connection may take to deliver its first handshake (tests shorten it).
void NetSetFirstHeaderTimeoutMs(uint32_t timeout_ms);
// Connection handler threads running now.
size_t NetConnectionHandlerCount();

}  // namespace morvelta
