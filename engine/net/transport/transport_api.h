#pragma once

// The transport: moves envelopes between named services of named endpoints. Local services
// are bound to threads (or windows); each remote endpoint the engine talks to is a peer with
// two TCP links, a write link and a read link, that the transport opens, keeps alive and
// reopens. One transport thread owns every peer, queue and link; other threads reach it only
// through the command mailbox (these calls) and through posted WM_TRANSPORT_SEND messages
// (TransportMessage::Send).
//
// Lifecycle: stopped -> running (TransportStart) -> stopped (TransportStop). Every call but
// TransportStart does nothing (false, 0, null) while the transport is not running. The
// session's order: TransportStop, NetShutdown, NetInitialize, TransportStart, service
// registrations, TransportSetCredential, TransportSetBrokerNames, TransportSetPeerServices,
// NetStartListening; TransportSetExpectedPeers whenever the calls it follows change.
//
// Threads: every call may come from any thread except the transport thread itself; command
// calls serialise on the command lock and wait without limit until the transport thread has
// served them. Credential, default route, broker names and the connect-failure cache have
// locks of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/net/transport/expected_peer.h"
#include "morvelta/morvelta.h"
#include "platform/sys/clock.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

// Starts the transport thread once the own endpoint name is set (NetInitialize) and registers
// the "_KX_TRANSPORT_" acceptor with the net core. Any failure undoes what was done. Answers
// whether the transport runs (true when it ran already).
bool TransportStart();

// Stops the thread; every peer is deleted (queued envelopes returned to local senders, links
// closed), services are forgotten, the transport log is closed, and credential, default route
// and broker names are cleared. Connect threads still running are not waited for: their
// sockets are cancelled and whatever they bring later is closed.
void TransportStop();

bool TransportIsRunning();
// The transport thread's queue id (where WM_TRANSPORT_SEND goes); 0 when not running.
kx::ThreadId TransportThreadId();

// Copies of a text of up to 255 characters (null or "" clears). False when longer or not
// running. The credential goes into hellos to broker names only.
bool TransportSetCredential(const char* text);
bool TransportSetDefaultRoute(const char* name);
// Copy into `buffer` and answer it, or null with *needed = length + 1; null with *needed = 1
// while not running.
const char* TransportGetCredential(char* buffer, size_t size, size_t* needed);
const char* TransportGetDefaultRoute(char* buffer, size_t size, size_t* needed);

// The broker names the session knows, replacing the previous set (names over 255 characters
// are skipped). The default route always counts as a broker name. Brokers get the credential
// in hellos, may return this engine's own envelopes and ask for its log, and are reached only
// over links this engine opens. False while not running.
bool TransportSetBrokerNames(std::span<const std::string> names);

// The brokers' links as they go and come, posted to `thread` as thread messages `message_id`
// (see broker_link_report.h): a broker whose links all went down and stayed down longer than
// their dead time is lost; one that gets a link again after all had gone down is back. Only
// brokers once seen with a link up are told of; 0 stops the reports. Cleared by every start.
// False while not running.
bool TransportWatchBrokerLinks(kx::ThreadId thread, uint32_t message_id);

// Links that endpoints other than brokers open to us are taken only from a name in this set
// and from one of its hosts, as the peer's socket address in dotted form; a link taken
// earlier whose name or host has left the set is closed within a second. Such a link only
// brings envelopes in: this engine never writes to an endpoint that merely opened links to it
// while the default route can carry the envelope, and never dials it on its own. Empty after
// every start: no such link is taken. False while not running.
bool TransportSetExpectedPeers(std::span<const ExpectedPeer> peers);
// The services that endpoints other than brokers may reach; what they send to any other
// service is dropped on the transport thread (their control messages stay the transport's).
// Empty after every start. False while not running.
bool TransportSetPeerServices(std::span<const std::string> names);

// Binds a service name (1 .. 255 characters) to a thread: each envelope for the service (or
// returned to it) is posted there as a thread message `message_id` carrying an
// EnvelopePayload. False for a thread id of 0, when 60 services exist or the name is bound.
bool TransportRegisterService(const char* name, kx::ThreadId thread, uint32_t message_id);
// Binds a service to a window sink: its post(user, message_id, 0, lParam) gets each envelope
// as a kx::Payload* that then belongs to the sink (see TakeWindowPost).
bool TransportRegisterServiceWindow(const char* name, const KXWindow& window, uint32_t message_id);

// What a service is bound to.
struct ServiceLookup {
  kx::ThreadId thread = 0;
  KXWindow window{};
  uint32_t message_id = 0;
};
bool TransportLookUpService(const char* name, ServiceLookup* out);
bool TransportUnbindService(const char* name);

// Deletes the peer of that name (queued envelopes returned, links closed). Names of 256
// characters or more are ignored (false).
bool TransportDropEndpoint(const char* name);

// The last connect failure recorded for an endpoint: *code the peer's refusal (or 1: no
// connection or hello not sent; 0: no valid reply) and *seconds the calendar time; 0 and 0
// when none is recorded. False for an empty name or one over 255 characters. The cache
// outlives a stop, so it answers also while the transport is not running.
bool TransportGetConnectFailure(const char* name, uint8_t* code, int64_t* seconds);

// For tests, while the transport is stopped: the clock its thread runs on (the pass, ageing,
// keep-alive and dead times) and the connect budget per link. Null restores the system clock,
// 0 the standard budget. False while running.
bool TransportSetTestOptions(kx::Clock* clock, uint32_t connect_budget_ms);
// Connect threads still running (a stopped transport does not wait for them), and a bounded
// wait until none runs.
size_t TransportConnectThreadCount();
bool TransportWaitForConnectThreads(uint32_t timeout_ms);

}  // namespace morvelta
