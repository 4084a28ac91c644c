#include "engine/net/transport/transport_thread.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/net/transport/transport.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// After a failed wait (a descriptor that poll() refuses), so that the loop cannot spin.
constexpr auto kFailedWaitPause = std::chrono::milliseconds(10);

}  // namespace

TransportThread::TransportThread(Transport& owner, TransportRun run)
    : owner_(owner), run_(std::move(run)) {
  // The clock starts when the transport starts, not when the thread gets to run.
  previous_tick_ms_ = run_.clock->NowMs();
  now_ms_ = previous_tick_ms_;
  last_pass_ms_ = now_ms_;
  remaining_ms_ = kPassIntervalMs;
}

TransportThread::~TransportThread() { StopAndJoin(); }

uint32_t TransportThread::Run(void* /*param*/) {
  kx::ThreadQueue* queue = kx::ThreadQueue::Current();
  while (loop_) {
    BuildWaitTable();
    const int index = kx::WaitAny(table_.handles(), queue, remaining_ms_);
    Serve(index, queue);
    ClockStep();
  }
  // The stop: every queued envelope goes back to its local sender while the services still
  // exist, then the services are forgotten.
  DeleteAllPeers();
  services_.Clear();
  done_event().Set();
  return 0;
}

void TransportThread::BuildWaitTable() {
  table_.Clear();
  // The stop event first: the lowest ready entry wins, so a stop is never starved.
  table_.Add(kx::WaitHandle::Of(stop_event()), nullptr, 0);
  table_.Add(kx::WaitHandle::Of(owner_.mailbox().command_event()), nullptr, 0);
  for (const std::unique_ptr<TransportPeer>& peer : peers_) {
    if (!peer->Arm(table_)) break;
  }
}

void TransportThread::Serve(int index, kx::ThreadQueue* queue) {
  if (index == kx::kWaitTimeout) return;
  if (index == kx::kWaitFailed) {
    std::this_thread::sleep_for(kFailedWaitPause);
    return;
  }
  const size_t slot = static_cast<size_t>(index);
  if (slot == 0) {
    loop_ = false;
  } else if (slot == 1) {
    ServeCommand();
  } else if (slot == table_.size()) {
    if (queue != nullptr) DrainQueue(*queue);
  } else if (slot < table_.size()) {
    const WaitTable::Entry& entry = table_.entry(slot);
    entry.peer->Touch();
    entry.peer->OnLinkEvent(entry.kind);
  }
}

void TransportThread::ServeCommand() {
  TransportCommand* command = owner_.mailbox().Take();
  if (command == nullptr) return;
  command->result = 0;
  switch (command->kind) {
    case TransportCommandKind::kInstall:
      Install(*command);
      break;
    case TransportCommandKind::kDropEndpoint:
      if (TransportPeer* peer = FindPeer(command->name)) DeletePeer(peer);
      command->result = 1;
      break;
    case TransportCommandKind::kBindThread:
      command->result =
          services_.Bind({command->name, command->thread, KXWindow{}, command->message_id}) ? 1 : 0;
      break;
    case TransportCommandKind::kBindWindow:
      command->result =
          services_.Bind({command->name, 0, command->window, command->message_id}) ? 1 : 0;
      break;
    case TransportCommandKind::kLookUp:
      if (const ServiceBinding* binding = services_.Find(command->name)) {
        command->thread = binding->thread;
        command->window = binding->window;
        command->message_id = binding->message_id;
        command->result = 1;
      }
      break;
    case TransportCommandKind::kUnbind:
      command->result = services_.Unbind(command->name) ? 1 : 0;
      break;
    case TransportCommandKind::kStop:
      break;
  }
  owner_.mailbox().Done();
}

void TransportThread::DrainQueue(kx::ThreadQueue& queue) {
  kx::Message message;
  while (queue.Peek(&message, true)) {
    if (message.msg != WM_TRANSPORT_SEND) continue;  // freed with the next Peek
    TransportEnvelope envelope;
    // An envelope that fails the checks is freed with the message.
    if (envelope.AttachPosted(message)) RoutePosted(std::move(envelope));
  }
}

void TransportThread::ClockStep() {
  const uint32_t tick = run_.clock->NowMs();
  const uint32_t elapsed = kx::ElapsedMs(tick, previous_tick_ms_);
  previous_tick_ms_ = tick;
  now_ms_ += elapsed;
  if (elapsed < remaining_ms_) {
    remaining_ms_ -= elapsed;
    return;
  }
  OnePass(kx::ElapsedMs(now_ms_, last_pass_ms_));
  last_pass_ms_ = now_ms_;
  remaining_ms_ = kPassIntervalMs;
}

void TransportThread::OnePass(uint32_t elapsed_ms) {
  const PeerAdmission& admission = owner_.admission();
  // Index-based: the loop never adds or removes peers, but returns reach services only.
  for (size_t i = 0; i < peers_.size(); ++i) {
    TransportPeer& peer = *peers_[i];
    peer.DropLinksNotAdmitted(
        [&](std::string_view host) { return admission.Admits(peer.name(), host); });
    peer.OnePass(elapsed_ms);
  }
  // A peer that only opened links to us goes with its last link.
  for (size_t i = peers_.size(); i-- > 0;) {
    TransportPeer* peer = peers_[i].get();
    if (!peer->dialed() && !peer->HasLink() && peer->queued() == 0) DeletePeer(peer);
  }
  broker_links_.Retain([this](std::string_view name) { return owner_.IsBrokerName(name); });
  for (const BrokerLinkWatch::Report& lost : broker_links_.Pass(run_.clock->NowMs())) Tell(lost);
}

void TransportThread::OnLinkDown(const TransportPeer& peer) { WatchBrokerLinks(peer); }

void TransportThread::WatchBrokerLinks(const TransportPeer& peer) {
  if (!owner_.IsBrokerName(peer.name())) return;
  // The clock read now: the links' times are compared with the media's, and the thread's own
  // time is that of its last wake-up.
  const auto back =
      broker_links_.Links(peer.name(), peer.LinksUp(), peer.DeadTimeMs(), run_.clock->NowMs());
  if (back) Tell(*back);
}

void TransportThread::Tell(const BrokerLinkWatch::Report& report) {
  owner_.TellBrokerLinks(report.event, report.broker, report.down_ms);
}

void TransportThread::Install(TransportCommand& command) {
  InstallArguments& install = command.install;
  if (install.direction > kReadLink || command.name.empty() ||
      install.generation != run_.generation) {
    return;
  }
  TransportPeer* peer = FindPeer(command.name);
  if (peer != nullptr) peer->ClearConnecting(install.direction);
  if (!install.socket) {
    // A connect failed.
    if (peer == nullptr) return;
    if (peer->HasLink()) {
      peer->EnsureConnects();
    } else if (!peer->ConnectInProgress()) {
      DeletePeer(peer);
    }
    return;
  }
  if (install.accepted) {
    // Brokers are reached only over links we open; another endpoint only while it is
    // expected from that address (the acceptor checked before the session may have changed
    // its mind); an accepted link only fills a missing role and never replaces a live one.
    if (owner_.IsBrokerName(command.name) ||
        !owner_.admission().Admits(command.name, install.remote_host)) {
      return;
    }
    if (peer != nullptr && peer->link(install.direction).up()) return;
  }
  if (peer == nullptr) peer = CreatePeer(command.name, !install.accepted);
  if (peer == nullptr) return;
  peer->Touch();
  peer->InstallLink(install.direction, std::move(install.socket), install.peer_version,
                    install.keep_alive_interval_ms, install.keep_alive_count, install.accepted);
  // Brokers are reached only over links this engine opened.
  if (!install.accepted) WatchBrokerLinks(*peer);
  // A link is up: an old refusal of this endpoint is no longer news.
  owner_.failures().Clear(command.name);
  if (install.accepted && !peer->StartReply(install.direction)) {
    // The link is gone again; a peer made for it alone goes with it.
    if (!peer->HasLink() && !peer->ConnectInProgress() && peer->queued() == 0) DeletePeer(peer);
    return;
  }
  command.result = 1;
}

bool TransportThread::StartConnect(const TransportPeer& peer, uint8_t direction) {
  return owner_.StartConnect(
      {peer.name(), direction, run_.own_name, run_.generation, run_.connect_budget_ms});
}

}  // namespace morvelta
