#pragma once

// The test broker: the listener on its port with one thread per connection (dispatched by
// handshake name), the clients' link table and relay, the media stream relay, the services, the
// ageing tick, and the control port with one thread per control connection. Both ports listen on
// 127.0.0.1 only. The bandwidth test's server end (bandwidth_side.h) is one more handshake name.
//
// Threads: Start, Stop and the destructor on the owning thread; everything else runs on the
// broker's own threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tools/broker/account_control.h"
#include "tools/broker/bandwidth_answer.h"
#include "tools/broker/bandwidth_commands.h"
#include "tools/broker/bandwidth_runs.h"
#include "tools/broker/bandwidth_side.h"
#include "tools/broker/bounce_gate.h"
#include "tools/broker/broker_options.h"
#include "tools/broker/broker_report.h"
#include "tools/broker/broker_settings.h"
#include "tools/broker/chat_control.h"
#include "tools/broker/conference_control.h"
#include "tools/broker/conference_service.h"
#include "tools/broker/connection_dispatcher.h"
#include "tools/broker/connection_registry.h"
#include "tools/broker/control_commands.h"
#include "tools/broker/endpoint_registry.h"
#include "tools/broker/envelope_router.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/link_credentials.h"
#include "tools/broker/link_table.h"
#include "tools/broker/login_control.h"
#include "tools/broker/loopback_listener.h"
#include "tools/broker/net_config_control.h"
#include "tools/broker/net_config_service.h"
#include "tools/broker/presence_service.h"
#include "tools/broker/service_push.h"
#include "tools/broker/session_control.h"
#include "tools/broker/stream_answer.h"
#include "tools/broker/stream_pairing.h"
#include "tools/broker/stream_side.h"
#include "tools/broker/thread_group.h"
#include "tools/broker/transport_side.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

class Broker {
 public:
  explicit Broker(const BrokerOptions& options);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Opens both ports and starts the threads; false with `error` set.
  bool Start(std::string& error);
  uint16_t port() const { return listener_.port(); }
  // 0 without a control port (control-port off).
  uint16_t control_port() const { return control_listener_.port(); }

  // Blocks until the shutdown command came or Stop was called.
  void WaitForShutdownRequest();
  // Wakes WaitForShutdownRequest. Thread-safe.
  void RequestShutdown();
  // Closes everything and joins every thread.
  void Stop();

 private:
  void AcceptLoop();
  void ControlAcceptLoop();
  void ServeControl(std::shared_ptr<StreamConnection> connection);
  // The ageing tick: queued envelopes expire, unanswered calls end, and clients whose links
  // stayed away leave.
  void AgeingLoop();
  // The startup files' control commands; false with `error` naming the line that failed.
  bool RunStartupCommands(std::string& error);
  // The user whose call id is `call_id`.
  std::optional<std::string> UserByCallId(const std::string& call_id) const;

  const BrokerOptions options_;
  std::atomic<bool> stopping_flag_{false};
  BrokerSettings settings_;
  HelloAnswers answers_;
  UserDirectory users_;
  LoginControl logins_;
  BounceSwitch bounces_;
  SessionControl session_control_{users_, logins_, bounces_};
  ChatControl chat_control_{router_};
  // Owned here (the router holds a forwarding service): the control commands reach it too.
  NetConfigService net_config_;
  // Registration and login: the issued endpoint names, the credentials of the clients'
  // hellos, the ids of the broker's pushes and the control commands that push.
  EndpointRegistry endpoints_{options_.name};
  LinkCredentials credentials_;
  PushIds push_ids_;
  AccountControl account_control_{router_, users_, logins_, endpoints_, push_ids_};
  // Owned here: the ageing thread ends unanswered calls, the control commands reach it.
  ConferenceService conferences_{
      ConferenceService::Lookups{
          [this](const std::string& endpoint) { return logins_.LoggedInUser(endpoint); },
          [this](const std::string& user) { return logins_.EndpointOf(user); },
          [this](const std::string& call_id) { return UserByCallId(call_id); }},
      ConferenceService::GroupHooks{
          GroupLookups{
              [this](const std::string& user) {
                const std::optional<BrokerUser> found = users_.Find(user);
                return found ? GroupUserInfo{found->display, found->call_id} : GroupUserInfo{};
              },
              [this](const std::string& call_id) { return UserByCallId(call_id); },
              [this](const std::string& user) { return logins_.EndpointOf(user); },
              [this](const GroupParts& parts) {
                morvelta::MessageContainer body;
                BuildPartsListBody(parts, users_, logins_, body);
                return body;
              },
              [this](const std::string& user, bool owner) { logins_.SetHotOwner(user, owner); }},
          [this](const std::string& conference, const std::string& stream) {
            pairing_.AddGroupStream(conference, stream);
          },
          [this](const std::string& conference, const std::string& stream) {
            pairing_.RemoveGroupStream(conference, stream);
          }}};
  ConferenceControl conference_control_{conferences_};
  NetConfigControl net_config_control_{router_};
  BrokerReport report_;
  LinkTable table_;
  EnvelopeRouter router_;
  TransportSide transport_;
  StreamAnswers stream_answers_;
  StreamPairing pairing_;
  StreamSide streams_;
  BandwidthAnswers bandwidth_answers_;
  BandwidthRuns bandwidth_runs_;
  BandwidthSide bandwidth_;
  BandwidthCommands bandwidth_commands_;
  ConnectionDispatcher dispatcher_;
  ControlCommands commands_;
  LoopbackListener listener_;
  LoopbackListener control_listener_;
  ConnectionRegistry connections_;
  ConnectionRegistry control_connections_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  bool shutdown_requested_ = false;

  // Last, so that its threads are joined before anything they use goes away.
  ThreadGroup threads_;
};

}  // namespace kxbroker
