// The session object: construction, start, the session thread's loop and the stop.

#include "engine/session/broker_session.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/diag/system_description.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/servers/network_settings.h"
#include "engine/core/servers/setting_io.h"
#include "engine/net/nettest/network_test.h"
#include "engine/net/transport/envelope_payload.h"
#include "engine/session/direct_connect_messages.h"
#include "engine/session/machine_identity.h"
#include "engine/session/session_call.h"
#include "engine/session/session_results.h"
#include "engine/session/stream_channel_factory.h"
#include "platform/sys/thread_queue.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

int32_t StoredInputBandwidth(const ConfigKey* key) {
  if (key == nullptr) return config::kDefaultInputBandwidthKbps;
  const std::optional<int32_t> stored = servers::ReadNumber(*key, config::kInputBandwidth);
  if (!stored || *stored < config::kInputBandwidthMinKbps ||
      *stored > config::kInputBandwidthMaxKbps) {
    return config::kDefaultInputBandwidthKbps;
  }
  return *stored;
}

}  // namespace

BrokerSession::BrokerSession(EngineNode* parent, TransportPort& transport, kx::Clock& clock,
                             kx::Random& random)
    : EngineNode(kNodeName, parent, nullptr, /*own_key=*/false),
      transport_(transport),
      clock_(clock),
      random_(random),
      prompt_(std::make_shared<ProxyCredentialPrompt>()),
      stream_tracks_(kStreamTracks.begin(), kStreamTracks.end()),
      timers_(clock, random),
      users_(std::make_unique<UserListCache>()),
      own_channels_(std::make_unique<StreamChannelFactory>()),
      channels_(own_channels_.get()) {
  own_.caps.ResetOwn(StoredInputBandwidth(config_key()));
  for (const int32_t type : {kTimerLogout, kTimerLoginStatus, kTimerPing}) {
    timers_.SetAction(type, [this] { PostStatus(KXE_NOANSWER, 0); });
  }
  // An unanswered login or registration is over: its password goes.
  for (const int32_t type : {kTimerLogin, kTimerRegister}) {
    timers_.SetAction(type, [this] {
      EndLogin();
      PostStatus(KXE_NOANSWER, 0);
    });
  }
  timers_.SetAction(kTimerPresence, [this] { RefreshPresence(); });
  timers_.SetAction(kTimerUserDetails, [this] { AskUserDetails(); });
  // The address-book timers only guard their requests: nothing runs when they end.
  timers_.SetAction(kTimerKeepAlive, [this] { SendKeepAlive(); });
  SetConferenceTimerActions();
  timers_.SetAction(kTimerDirectProbe, [this] { OnDirectProbeTimeout(); });
  last_tick_ms_ = clock_.NowMs();
}

BrokerSession::~BrokerSession() {
  // A running network test is cancelled and waited for before the thread stops; then the
  // thread ends (it stops the transport on its way out): what follows touches the state it
  // owned.
  {
    std::lock_guard lock(network_test_mutex_);
    network_test_.reset();
  }
  StopAndJoin();
  prompt_->Stop();

  if (ConfigKey* key = config_key()) {
    const int32_t kbps = own_.caps.bandwidth_kbps();
    key->SetValue(&kbps, sizeof kbps, ConfigKey::kNumber, config::kInputBandwidth);
  }
  for (const ConferenceRecord& slot : slots_) {
    if (!slot.endpoint_name.empty()) {
      EndpointList::DeleteServerEndpoints(slot.endpoint_name.c_str(), ConfigKey::kCurrentUser);
    }
  }
  if (!own_.endpoint_name.empty()) {
    EndpointList::DeleteServerEndpoints(own_.endpoint_name.c_str(), ConfigKey::kCurrentUser);
    own_.endpoint_name.clear();
  }
}

void BrokerSession::PrepareStart(const KXWindow* host, std::string_view direct_x_text) {
  host_ = host != nullptr ? *host : KXWindow{};
  direct_x_text_.assign(direct_x_text);
  system_text_.assign(kSystemTextBytes, '\0');
  const int written = BuildSystemDescription(ProcessSettings::Instance().app_name(),
                                             system_text_.data(), system_text_.size());
  system_text_.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  // Every stored way takes the user's network mode before anything connects.
  ReapplyNetworkMode();
  identity_ = BuildMachineIdentity();
}

int BrokerSession::Start(const KXWindow* host, std::string_view direct_x_text) {
  // Everything the thread reads is in place before it runs.
  PrepareStart(host, direct_x_text);
  if (WorkerThread::Start() != 0) return -1;
  std::lock_guard lock(network_test_mutex_);
  network_test_ = std::make_unique<NetworkTest>(clock_, thread_id());
  return 0;
}

void BrokerSession::SetDeviceList(DeviceList kind, std::string text) {
  if (kind < kDeviceLists) device_lists_[kind] = std::move(text);
}

int BrokerSession::OnSessionThread(const std::function<int()>& work, int failure) {
  return SessionCall::Call(thread_id(), kMsgSessionCall, work, failure);
}

void BrokerSession::PostToHost(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (host_.post != nullptr) host_.post(host_.user, message, wparam, lparam);
}

uint32_t BrokerSession::Run(void* /*param*/) {
  kx::ThreadQueue* queue = kx::ThreadQueue::Current();
  last_tick_ms_ = clock_.NowMs();
  const kx::WaitHandle handles[] = {kx::WaitHandle::Of(stop_event())};
  for (;;) {
    // Only what is queued now: a steady stream of envelopes must not keep the stop and the
    // tick waiting.
    std::size_t pending = queue != nullptr ? queue->size() : 0;
    kx::Message message;
    while (pending-- > 0 && queue->Peek(&message, true)) {
      HandleThreadMessage(message);
      message = kx::Message();
    }
    const int woke = kx::WaitAny(handles, queue, kSessionTickMs);
    if (woke == 0) break;
    if (woke == kx::kWaitFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFailedWaitPauseMs));
    }
    // The tick also comes while messages keep arriving, so timers never starve.
    if (woke == kx::kWaitTimeout ||
        kx::ElapsedMs(clock_.NowMs(), last_tick_ms_) >= kSessionTickMs) {
      Tick();
    }
  }
  FinishRun();
  done_event().Set();
  return 0;
}

void BrokerSession::Tick() {
  last_tick_ms_ = clock_.NowMs();
  timers_.Tick((status_word() & KXS_ONLINE) != 0);
  PostPendingCallEnd();
  // Calls end by exports and timers too; whose links the transport takes follows them here.
  UpdateExpectedPeers(false);
}

void BrokerSession::FinishRun() {
  // The call in progress is hung up first; the logout waits (briefly) for its answer, so the
  // transport delivered it before it stops.
  Hangup();
  LogoutAtStop();
  // A ping still under way ends within its budget; its answer has nobody to go to.
  peer_pings_.JoinWithin(std::chrono::milliseconds(kPeerPingStopWaitMs));
  // A connect thread waiting in a proxy question is answered "cancel" before the transport
  // stops, so it cannot hold the stop up.
  prompt_->Stop();
  if (transport_used_) {
    transport_.Stop();
    transport_.NetShutdown();
    transport_.NetSetProxyCredentialPrompt(nullptr);
  }
}

void BrokerSession::HandleThreadMessage(kx::Message& message) {
  if (message.msg == kMsgSessionCall) {
    SessionCall::RunPosted(message);
    return;
  }
  // A finished network test's note: its result table goes to the service.
  if (message.msg == kMsgNetworkTestDone) {
    ReportNetworkTest();
    return;
  }
  if (message.msg == kMsgPeerPinged) {
    OnPeerPinged(message);
    UpdateExpectedPeers(false);
    return;
  }
  if (message.msg == kMsgBrokerLinks) {
    OnBrokerLinks(message);
    UpdateExpectedPeers(false);
    return;
  }
  const bool service_message = message.msg >= kMsgLogin && message.msg <= kMsgClient;
  if (!service_message) return;  // the payload goes with the message
  // Whatever came for the connection being replaced is stale.
  if (switching_) return;
  const bool accepted_link = CameOverAcceptedLink(message);
  TransportEnvelope envelope;
  envelope.AttachPosted(message);
  Dispatch(message.msg, IncomingEnvelope::Of(envelope, accepted_link));
  UpdateExpectedPeers(false);
}

void BrokerSession::DropStaleMessages() {
  // Only the session thread's own queue holds what its transport posted.
  kx::ThreadQueue* queue = kx::ThreadQueue::Current();
  if (queue == nullptr || !SessionCall::OnThread(thread_id())) return;
  kx::Message message;
  std::size_t pending = queue->size();
  while (pending-- > 0 && queue->Peek(&message, true)) {
    if (message.msg == kMsgSessionCall) deferred_calls_.push_back(std::move(message));
    message = kx::Message();
  }
}

void BrokerSession::EndSwitch() {
  switching_ = false;
  std::vector<kx::Message> calls = std::move(deferred_calls_);
  deferred_calls_.clear();
  for (kx::Message& call : calls) SessionCall::RunPosted(call);
}

void BrokerSession::SetWord(uint32_t word) {
  std::lock_guard lock(lock_);
  status_word_ = word;
}

void BrokerSession::RaiseFlags(uint32_t flags) {
  std::lock_guard lock(lock_);
  status_word_ |= flags;
}

void BrokerSession::ClearFlags(uint32_t flags) {
  std::lock_guard lock(lock_);
  status_word_ &= ~flags;
}

uint32_t BrokerSession::status_word() const {
  std::lock_guard lock(lock_);
  return status_word_;
}

}  // namespace morvelta
