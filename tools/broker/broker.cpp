/*
 * Builds the broker out of its parts, opens its ports and runs its threads until it is stopped.
 * The constructor wires services, control commands and handshake handlers together; Start loads
 * the start files, runs the startup commands, opens the listeners and spawns the accept and ageing
 * threads. Each accepted connection gets a thread of its own and an entry in a registry, through
 * which Stop can shut it down. A shutdown command merely sets a flag that WaitForShutdownRequest
 * waits for; the joining is left to Stop.
 */
#include "tools/broker/broker.h"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/broker_start_files.h"
#include "tools/broker/chat_service.h"
#include "tools/broker/endpoint_reg_service.h"
#include "tools/broker/login_service.h"
#include "tools/broker/ping_service.h"
#include "tools/broker/presence_service.h"

namespace kxbroker {

// The parts are given references to one another and lambdas that capture this, which hold because
// the broker cannot be copied or moved. Each service is wrapped in a gate sharing bounces_, so one
// switch object covers them all.
Broker::Broker(const BrokerOptions& options)
    : options_(options),
      router_(options.name, table_, report_, settings_),
      transport_(options.name, answers_, table_, router_, report_, settings_),
      stream_answers_(options.stream_answer),
      pairing_(report_, options.stream_queue_bytes),
      streams_(stream_answers_, pairing_, report_, settings_, options.max_stream_connections),
      bandwidth_answers_(options.bandwidth.answer),
      bandwidth_(bandwidth_answers_, bandwidth_runs_, report_, options.bandwidth),
      bandwidth_commands_(bandwidth_answers_, bandwidth_runs_, report_, stopping_flag_),
      dispatcher_(0, report_),
      commands_(BrokerParts{options.name, settings_, answers_, table_, router_, report_,
                            stream_answers_, pairing_, [this] { RequestShutdown(); },
                            stopping_flag_, bandwidth_commands_}),
      connections_(kMaxConnections),
      control_connections_(kMaxControlConnections) {
  settings_.keepalives = options.keepalives;
  settings_.stream_keepalives_forwarded = options.stream_keepalives_forwarded;
  answers_.Replace(options.answers);
  router_.AddService(std::make_unique<BounceGate>(std::make_unique<PingService>(), bounces_));
  // The login service gets a function rather than a value: the property is read whenever the
  // function is called, so a later change to the configuration counts.
  router_.AddService(std::make_unique<BounceGate>(
      std::make_unique<LoginService>(LoginServiceParts{
          users_, logins_, endpoints_, credentials_,
          [this] { return net_config_.Property("authentication_method") == "1"; }, push_ids_}),
      bounces_));
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return session_control_.Execute(words); });
  router_.AddService(
      std::make_unique<BounceGate>(std::make_unique<ChatService>([this](const std::string& user) {
                                     return logins_.EndpointOf(user);
                                   }),
                                   bounces_));
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return chat_control_.Execute(words); });
  router_.AddService(
      std::make_unique<BounceGate>(std::make_unique<ServiceRef>(net_config_), bounces_));
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return net_config_.Execute(words); });
  router_.AddService(std::make_unique<BounceGate>(
      std::make_unique<EndpointRegService>(users_, endpoints_), bounces_));
  router_.AddService(std::make_unique<BounceGate>(
      std::make_unique<PresenceService>(
          users_, logins_,
          [this](const std::string& endpoint, const std::string& user, ServiceContext& context) {
            conferences_.Ban(endpoint, user, context);
          }),
      bounces_));
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return account_control_.Execute(words); });
  // The same object the login service was given above, so what a login stores there is what the
  // transport side sees.
  transport_.SetCredentials(&credentials_);
  router_.AddService(
      std::make_unique<BounceGate>(std::make_unique<ServiceRef>(conferences_), bounces_));
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return conference_control_.Execute(words); });
  commands_.AddExtension(
      [this](const ControlCommands::Words& words) { return net_config_control_.Execute(words); });
  // The dispatcher is given addresses of members, so handlers need no owner besides the broker. A
  // new handshake name needs its line here.
  dispatcher_.Register(morvelta::kTransportHandshakeName, &transport_);
  dispatcher_.Register(morvelta::kStreamsHandshakeName, &streams_);
  dispatcher_.Register(morvelta::kBandwidthTestHandshakeName, &bandwidth_);
}

// Joins the threads while all the members still exist. Stop may already have run by then, called
// by the owner or by a failed Start.
Broker::~Broker() { Stop(); }

std::optional<std::string> Broker::UserByCallId(const std::string& call_id) const {
  std::optional<BrokerUser> user = users_.FindByCallId(call_id);
  if (!user) return std::nullopt;
  return user->name;
}

bool Broker::RunStartupCommands(std::string& error) {
  for (const std::string& path : options_.startup_files) {
    std::ifstream in(path);
    if (!in) {
      error = "cannot read startup file " + path;
      return false;
    }
    std::string line;
    // Blank lines are skipped but still counted, so the number in an error such as "path:3: ..."
    // is the line an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      bool quit = false;
      const std::vector<std::string> answer = commands_.Execute(line, quit);
      // rfind with position 0 tests the start of the text alone. The first answer line decides,
      // and the first command not answered with ok ends the whole start.
      if (answer.empty() || answer.front().rfind("ok", 0) != 0) {
        error = path + ":" + std::to_string(number) + ": " +
                (answer.empty() ? std::string("no answer") : answer.front());
        return false;
      }
    }
  }
  return true;
}

bool Broker::Start(std::string& error) {
  // Before anyone can connect: what the broker knows from its start on.
  if (!LoadStartFiles(options_, users_, net_config_, error)) return false;
  // Comes after the start files, so commands can build on the users and configuration loaded
  // there, and before the ports, so a failing command leaves none open.
  if (!RunStartupCommands(error)) return false;
  if (!listener_.Open(options_.port, error) ||
      (options_.control_port_enabled && !control_listener_.Open(options_.control_port, error))) {
    return false;
  }
  // Taken from the opened listener and set before the accept thread exists, so no connection is
  // dispatched without it.
  dispatcher_.SetOwnPort(listener_.port());
  // The chain stops at the first thread that fails to start. Those before it are already running,
  // which is why this failure needs Stop and the earlier ones do not.
  if (!threads_.Spawn([this] { AcceptLoop(); }) ||
      (options_.control_port_enabled && !threads_.Spawn([this] { ControlAcceptLoop(); })) ||
      !threads_.Spawn([this] { AgeingLoop(); })) {
    error = "cannot start the broker's threads";
    Stop();
    return false;
  }
  return true;
}

void Broker::AcceptLoop() {
  while (true) {
    kx::UniqueFd fd = listener_.Accept();
    // An empty descriptor is what ends this loop; Stop counts on it when it wakes the listener.
    if (!fd) return;
    auto connection = std::make_shared<StreamConnection>(std::move(fd));
    // A connection the registry does not take is dropped without a reply, and accepting goes on.
    if (!connections_.Add(connection)) continue;
    // The lambda holds its own shared pointer, so the connection outlives this round of the loop.
    const bool started = threads_.Spawn([this, connection] {
      dispatcher_.Serve(connection);
      connections_.Remove(connection);
    });
    // Without a thread nobody else would remove the entry, and it would take up a place for good.
    if (!started) connections_.Remove(connection);
  }
}

void Broker::ControlAcceptLoop() {
  while (true) {
    kx::UniqueFd fd = control_listener_.Accept();
    if (!fd) return;
    auto connection = std::make_shared<StreamConnection>(std::move(fd));
    // A registry apart from the clients' one, so that however many clients connect, they use up no
    // control places.
    if (!control_connections_.Add(connection)) continue;
    const bool started = threads_.Spawn([this, connection] {
      ServeControl(connection);
      control_connections_.Remove(connection);
    });
    if (!started) control_connections_.Remove(connection);
  }
}

void Broker::ServeControl(std::shared_ptr<StreamConnection> connection) {
  std::string pending;
  std::vector<uint8_t> chunk(65536);
  while (true) {
    // One read may bring several commands or part of one: "a\nb\nc" runs a, then b, and keeps c
    // until its newline comes. Reading happens only when no whole line is left.
    const size_t newline = pending.find('\n');
    if (newline == std::string::npos) {
      // Keeps pending from growing without end when no newline comes.
      if (pending.size() > kMaxControlLineBytes) {
        const std::string refusal = "error line too long\n";
        connection->WriteAll(
            std::span(reinterpret_cast<const uint8_t*>(refusal.data()), refusal.size()),
            DeadlineIn(kWriteTimeoutMs));
        return;
      }
      // No deadline, as a control connection may sit idle; shutting it down is what ends the read
      // when the broker stops.
      const int n = connection->ReadSome(chunk, kNoDeadline);
      if (n <= 0) return;
      pending.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
      continue;
    }
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool quit = false;
    std::string answer;
    for (const std::string& text : commands_.Execute(line, quit)) answer += text + "\n";
    // The answer is written before quit is looked at, so the command that ends the connection
    // still gets its reply.
    if (!connection->WriteAll(
            std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()),
            DeadlineIn(kWriteTimeoutMs)) ||
        quit) {
      return;
    }
  }
}

void Broker::AgeingLoop() {
  std::unique_lock lock(stop_mutex_);
  while (!stopping_) {
    // A notification ends the wait early, so a shutdown request also brings one pass forward.
    stop_changed_.wait_for(lock, std::chrono::milliseconds(kAgeingTickMs));
    // The pass runs without the lock, so RequestShutdown and Stop need not wait for it. The lock
    // is taken again before stopping_ is read.
    lock.unlock();
    router_.AgeOutboxes();
    const auto now = std::chrono::steady_clock::now();
    conferences_.Age(router_, now);
    // With a party timeout of 5000 ms, a pass at 12 s asks with a limit of 7 s. The conferences
    // are told of each client returned.
    for (const std::string& gone :
         table_.TakeDeparted(now - std::chrono::milliseconds(options_.party_timeout_ms))) {
      conferences_.PartyGone(gone, router_);
    }
    lock.lock();
  }
}

void Broker::WaitForShutdownRequest() {
  std::unique_lock lock(stop_mutex_);
  // The flags are tested before sleeping, so a request made before this call is not lost.
  stop_changed_.wait(lock, [this] { return shutdown_requested_ || stopping_; });
}

void Broker::RequestShutdown() {
  std::lock_guard lock(stop_mutex_);
  shutdown_requested_ = true;
  // The ageing thread waits on the same condition; waking a single waiter could reach that one and
  // leave the owner asleep.
  stop_changed_.notify_all();
}

// Must run outside the broker's own threads, since it joins them; that is why the shutdown command
// goes through RequestShutdown. The atomic flag can be read without the mutex, while stopping_ is
// set under it so that no waiter misses the change between its test and its sleep.
void Broker::Stop() {
  stopping_flag_ = true;
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
    stop_changed_.notify_all();
  }
  listener_.Wake();
  control_listener_.Wake();
  connections_.ShutdownAll();
  control_connections_.ShutdownAll();
  table_.WakeAll();
  // Comes last: the calls above end the waits in accepts, reads and the link table, and without
  // them this could block forever.
  threads_.JoinAll();
}

}  // namespace kxbroker
