// A second engine for the relay tests: its own store and runtime folder, a net core under
// --name, the transport routed through the broker at 127.0.0.1:--broker-port, and one service
// ("ECHO") on the main thread. A request to ECHO gets a reply with the same id and Method
// "Echo"; a request whose Method is "Ask" also gets a request of ours back, to the asking
// service, with Method "Asked". A request to the broker's "PING" at start brings the links up.
// SIGTERM stops the transport and ends the program with status 0.
//
//   transport_peer --home DIR --name NAME --broker NAME --broker-port N
//
// Lines on standard output say what happened ("ready", "request <id> <method>", "stopped").

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/net/core/net_core.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_message.h"
#include "platform/sys/event.h"
#include "platform/sys/thread_queue.h"
#include "platform/sys/wait_any.h"

namespace {

using namespace morvelta;

constexpr char kEchoService[] = "ECHO";
constexpr uint32_t kEchoMessage = 0x8400;
constexpr uint32_t kTimeToLiveMs = 20000;

kx::Event* g_stop = nullptr;

void OnTerm(int) {
  // An eventfd write: safe in a signal handler.
  if (g_stop != nullptr) g_stop->Set();
}

std::vector<uint8_t> Body(const char* method) {
  MessageContainer body;
  body.AddString("Method", method);
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return bytes;
}

std::string Arg(int argc, char** argv, const char* key) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], key) == 0) return argv[i + 1];
  }
  return {};
}

// The engine builds requests only; a reply is built here and posted as a service would.
void Reply(const TransportEnvelope& request, const std::string& own) {
  TransportEnvelope reply;
  if (!reply.Build(false, request.GetMessageId(),
                   {own, kEchoService, request.GetTag(), request.GetSourceEndpoint(),
                    request.GetSourceService()},
                   kTimeToLiveMs, Body("Echo"))) {
    return;
  }
  kx::Message message = MakeEnvelopeMessage(WM_TRANSPORT_SEND, reply.TakeBuffer());
  kx::PostThreadMessage(TransportThreadId(), message);
}

void Serve(kx::Message& posted, const std::string& own) {
  TransportMessage message(posted);
  if (!message.IsValid()) return;
  MessageContainer body;
  const char* method = body.Deserialize(message.GetBody()) ? body.GetString("Method") : nullptr;
  std::printf("%s %u %s\n", message.IsRequest() ? "request" : "other", message.GetMessageId(),
              method != nullptr ? method : "-");
  std::fflush(stdout);
  if (message.GetKind() != kEnvelopeKindRequest) return;
  Reply(message, own);
  if (method != nullptr && std::strcmp(method, "Ask") == 0) {
    const std::string to(message.GetSourceEndpoint());
    const std::string service(message.GetSourceService());
    TransportMessage asked(kEchoService, "asked", to, service, kTimeToLiveMs, Body("Asked"));
    asked.Send();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = Arg(argc, argv, "--home");
  const std::string name = Arg(argc, argv, "--name");
  const std::string broker = Arg(argc, argv, "--broker");
  const std::string port_text = Arg(argc, argv, "--broker-port");
  if (home.empty() || name.empty() || broker.empty() || port_text.empty()) {
    std::fprintf(stderr,
                 "usage: transport_peer --home DIR --name NAME --broker NAME "
                 "--broker-port N\n");
    return 2;
  }
  ::setenv("MORVELTA_HKCU_DB", (home + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (home + "/hklm-missing.sqlite").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);

  kx::Event stop(kx::Event::Mode::kManualReset, false);
  g_stop = &stop;
  ::signal(SIGTERM, OnTerm);

  const uint16_t port = static_cast<uint16_t>(std::stoul(port_text));
  EndpointList list(broker.c_str(), ConfigKey::kCurrentUser);
  list.RemoveAllConnect();
  if (list.AddConnect(Endpoint("127.0.0.1", port, "Tcp", nullptr, 0, nullptr, nullptr, 0, nullptr,
                               0, nullptr, nullptr)) <= 0) {
    std::fprintf(stderr, "cannot store the broker's entry\n");
    return 1;
  }
  kx::ThreadQueue& queue = kx::ThreadQueue::ForCurrentThread();
  const std::vector<std::string> brokers = {broker};
  if (!NetInitialize(name.c_str()) || !TransportStart() ||
      !TransportRegisterService(kEchoService, queue.id(), kEchoMessage) ||
      !TransportSetDefaultRoute(broker.c_str()) || !TransportSetBrokerNames(brokers)) {
    std::fprintf(stderr, "cannot start the transport\n");
    return 1;
  }
  TransportMessage ping(kEchoService, "", broker, "PING", kTimeToLiveMs, Body("Ping"));
  ping.Send();
  std::printf("ready\n");
  std::fflush(stdout);

  const kx::WaitHandle handles[] = {kx::WaitHandle::Of(stop)};
  for (;;) {
    const int index = kx::WaitAny(handles, &queue, kx::kInfinite);
    if (index != 1) break;
    kx::Message message;
    while (queue.Peek(&message, true)) Serve(message, name);
  }
  TransportStop();
  NetShutdown();
  NetCloseTransportLog();
  std::printf("stopped\n");
  return 0;
}
