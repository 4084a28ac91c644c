/*
 * Thin layer of free functions over the one Transport object. Text arguments are bounded and
 * checked here before they reach it. Service and endpoint calls then fill a TransportCommand and
 * wait for the transport thread through IssueNamed, while settings, the failure cache and the
 * connect-thread queries go straight to Transport or its members.
 */
#include "engine/net/transport/transport_api.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "engine/net/transport/transport.h"
#include "engine/net/transport/transport_constants.h"

namespace morvelta {
namespace {

// The text's length when it is at most `limit` characters; nullopt when longer.
std::optional<std::string_view> Bounded(const char* text, size_t limit) {
  // Null reads as the empty text, which is why null clears a setting but is refused by Name.
  if (text == nullptr) return std::string_view();
  // Scanning one character past the limit tells a full text from one too long without reading
  // further: with a limit of 255, a 255-character text gives 255 and passes, and anything longer
  // gives 256 and is refused.
  const size_t length = ::strnlen(text, limit + 1);
  if (length > limit) return std::nullopt;
  return std::string_view(text, length);
}

// All or nothing: the text is never cut short. For "abc" the required size is 4, so a size of 3
// answers null with *needed = 4, and a size of 4 copies the text with its NUL. On success *needed
// is left untouched.
const char* CopyOut(const std::string& value, char* buffer, size_t size, size_t* needed) {
  const size_t required = value.size() + 1;
  if (buffer == nullptr || size < required) {
    if (needed != nullptr) *needed = required;
    return nullptr;
  }
  std::memcpy(buffer, value.c_str(), required);
  return buffer;
}

// A service or endpoint name of 1 .. 255 characters.
std::optional<std::string_view> Name(const char* name) {
  const auto text = Bounded(name, kMaxTransportNameChars);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The command can live on the caller's stack because Issue returns only after the transport thread
// has served it. Two failures end in the same false: Issue refuses when the transport is not
// running, and a served command that was refused leaves result at 0.
bool IssueNamed(TransportCommandKind kind, std::string_view name, TransportCommand& command) {
  command.kind = kind;
  command.name.assign(name);
  return Transport::Get().Issue(command) && command.result == 1;
}

}  // namespace

bool TransportStart() { return Transport::Get().Start(); }

void TransportStop() { Transport::Get().Stop(); }

bool TransportIsRunning() { return Transport::Get().running(); }

kx::ThreadId TransportThreadId() { return Transport::Get().thread_id(); }

bool TransportSetCredential(const char* text) {
  const auto value = Bounded(text, kMaxTransportNameChars);
  // The test is on the optional, not on the text: an empty view passes and clears the credential,
  // and only a text over the limit stops here.
  return value && Transport::Get().SetCredential(*value);
}

bool TransportSetDefaultRoute(const char* name) {
  const auto value = Bounded(name, kMaxTransportNameChars);
  return value && Transport::Get().SetDefaultRoute(*value);
}

const char* TransportGetCredential(char* buffer, size_t size, size_t* needed) {
  Transport& transport = Transport::Get();
  // The null buffer forces CopyOut down its size branch, so the caller's buffer stays untouched
  // and *needed becomes 1. While running, an empty credential is copied as "" instead, so a
  // non-null answer tells the two cases apart.
  if (!transport.running()) return CopyOut(std::string(), nullptr, 0, needed);
  return CopyOut(transport.Credential(), buffer, size, needed);
}

const char* TransportGetDefaultRoute(char* buffer, size_t size, size_t* needed) {
  Transport& transport = Transport::Get();
  if (!transport.running()) return CopyOut(std::string(), nullptr, 0, needed);
  return CopyOut(transport.DefaultRoute(), buffer, size, needed);
}

bool TransportSetBrokerNames(std::span<const std::string> names) {
  return Transport::Get().SetBrokerNames(names);
}

bool TransportWatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) {
  return Transport::Get().WatchBrokerLinks(thread, message_id);
}

bool TransportSetExpectedPeers(std::span<const ExpectedPeer> peers) {
  return Transport::Get().SetExpectedPeers(peers);
}

bool TransportSetPeerServices(std::span<const std::string> names) {
  return Transport::Get().SetPeerServices(names);
}

bool TransportRegisterService(const char* name, kx::ThreadId thread, uint32_t message_id) {
  const auto text = Name(name);
  // Bad arguments are refused before a command is issued, so they cost no wait on the transport
  // thread.
  if (!text || thread == 0) return false;
  TransportCommand command;
  command.thread = thread;
  command.message_id = message_id;
  return IssueNamed(TransportCommandKind::kBindThread, *text, command);
}

bool TransportRegisterServiceWindow(const char* name, const KXWindow& window, uint32_t message_id) {
  const auto text = Name(name);
  // A window sink is reached through its post function, so one without it could never be given an
  // envelope.
  if (!text || window.post == nullptr) return false;
  TransportCommand command;
  command.window = window;
  command.message_id = message_id;
  return IssueNamed(TransportCommandKind::kBindWindow, *text, command);
}

bool TransportLookUpService(const char* name, ServiceLookup* out) {
  const auto text = Name(name);
  if (!text) return false;
  TransportCommand command;
  // The transport thread answers in the command's own binding fields, which are read only after
  // success; on failure *out keeps its old content.
  if (!IssueNamed(TransportCommandKind::kLookUp, *text, command)) return false;
  // A null out turns the call into a plain test of whether the name is bound.
  if (out != nullptr) *out = ServiceLookup{command.thread, command.window, command.message_id};
  return true;
}

bool TransportUnbindService(const char* name) {
  const auto text = Name(name);
  if (!text) return false;
  TransportCommand command;
  return IssueNamed(TransportCommandKind::kUnbind, *text, command);
}

bool TransportDropEndpoint(const char* name) {
  const auto text = Name(name);
  if (!text) return false;
  TransportCommand command;
  return IssueNamed(TransportCommandKind::kDropEndpoint, *text, command);
}

bool TransportGetConnectFailure(const char* name, uint8_t* code, int64_t* seconds) {
  const auto text = Name(name);
  if (!text) return false;
  uint8_t recorded_code = 0;
  int64_t recorded_seconds = 0;
  // Reads the cache directly rather than through a command, so there is no wait on the transport
  // thread. The locals start at 0 and let the caller leave out either pointer.
  Transport::Get().failures().Get(*text, recorded_code, recorded_seconds);
  if (code != nullptr) *code = recorded_code;
  if (seconds != nullptr) *seconds = recorded_seconds;
  return true;
}

bool TransportSetTestOptions(kx::Clock* clock, uint32_t connect_budget_ms) {
  return Transport::Get().SetTestOptions(clock, connect_budget_ms);
}

size_t TransportConnectThreadCount() { return Transport::Get().connects().Running(); }

bool TransportWaitForConnectThreads(uint32_t timeout_ms) {
  return Transport::Get().connects().WaitIdle(timeout_ms);
}

}  // namespace morvelta
