// Peers, routing, local delivery, returns and the transport's control messages: the part of
// TransportThread that decides where an envelope goes.
#include <algorithm>
#include <utility>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/net/core/net_core.h"
#include "engine/net/transport/envelope_payload.h"
#include "engine/net/transport/transport.h"
#include "engine/net/transport/transport_thread.h"

namespace morvelta {

TransportPeer* TransportThread::FindPeer(std::string_view name) const {
  for (const std::unique_ptr<TransportPeer>& peer : peers_) {
    if (peer->name() == name) return peer.get();
  }
  return nullptr;
}

TransportPeer* TransportThread::CreatePeer(std::string_view name, bool dialed) {
  if (name.empty() || name.size() > kMaxTransportNameChars) return nullptr;
  const std::string text(name);
  // Only an endpoint we know how to reach; the store is read here and nowhere else in routing.
  const EndpointList list(text.c_str(), ConfigKey::kCurrentUser);
  if (list.ConnectCount() <= 0) return nullptr;
  if (peers_.size() >= kMaxPeers) {
    const auto oldest =
        std::max_element(peers_.begin(), peers_.end(), [&](const auto& a, const auto& b) {
          return kx::ElapsedMs(now_ms_, a->last_activity_ms()) <
                 kx::ElapsedMs(now_ms_, b->last_activity_ms());
        });
    DeletePeer(oldest->get());
  }
  PeerHost& host = *this;
  peers_.push_back(std::make_unique<TransportPeer>(text, host, dialed));
  return peers_.back().get();
}

TransportPeer* TransportThread::DefaultRoutePeer() {
  const std::string route = owner_.DefaultRoute();
  if (route.empty()) return nullptr;
  TransportPeer* peer = FindPeer(route);
  return peer != nullptr ? peer : CreatePeer(route, true);
}

void TransportThread::DeletePeer(TransportPeer* peer) {
  const auto it =
      std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.get() == peer; });
  if (it == peers_.end()) return;
  // Out of the list first: returning its envelopes must not find it.
  std::unique_ptr<TransportPeer> owned = std::move(*it);
  peers_.erase(it);
  owned->Shutdown();
}

void TransportThread::DeleteAllPeers() {
  while (!peers_.empty()) DeletePeer(peers_.front().get());
}

void TransportThread::RoutePosted(TransportEnvelope envelope) {
  const std::string_view destination = envelope.GetDestinationEndpoint();
  if (destination == run_.own_name) {
    DeliverLocally(std::move(envelope));
    return;
  }
  TransportPeer* peer = FindPeer(destination);
  if (peer != nullptr && !peer->dialed()) {
    // An endpoint that only opened links to us does not take the route for its name: the
    // default route carries the envelope as it would without those links.
    if (TransportPeer* route = DefaultRoutePeer()) {
      peer = route;
    } else {
      peer->Dial();
    }
  }
  if (peer == nullptr) peer = DefaultRoutePeer();
  if (peer == nullptr) peer = CreatePeer(destination, true);
  if (peer != nullptr) {
    peer->Append(envelope.TakeBuffer());
    return;
  }
  if (envelope.GetSourceEndpoint() == run_.own_name) {
    SetEnvelopeReturned(envelope.mutable_bytes());
    DeliverLocally(std::move(envelope));
  }
}

void TransportThread::RouteReceived(TransportPeer& from, TransportEnvelope envelope) {
  const bool broker = owner_.IsBrokerName(from.name());
  const std::string_view source = envelope.GetSourceEndpoint();
  // Only a broker speaks for other endpoints; anyone else speaks for itself.
  if (!broker && source != from.name()) return;
  if (envelope.IsReturned()) {
    // A broker giving back one of our own envelopes.
    if (broker && source == run_.own_name) DeliverLocally(std::move(envelope));
    return;
  }
  // This engine forwards nothing for others.
  if (envelope.GetDestinationEndpoint() != run_.own_name) return;
  // Another endpoint reaches only the services open to peers; its control messages (empty
  // service) are the transport's, which hears keep-alives from anyone and the rest from
  // brokers only.
  const std::string_view service = envelope.GetDestinationService();
  if (!broker && !service.empty() && !owner_.admission().IsPeerService(service)) return;
  DeliverLocally(std::move(envelope), from.ReadLinkAccepted());
}

void TransportThread::ReturnEnvelope(std::vector<uint8_t> buffer) {
  TransportEnvelope envelope;
  if (!envelope.Attach(buffer)) return;
  SetEnvelopeReturned(envelope.mutable_bytes());
  if (envelope.GetSourceEndpoint() == run_.own_name) DeliverLocally(std::move(envelope));
}

void TransportThread::DeliverLocally(TransportEnvelope envelope, bool accepted_link) {
  const std::string_view service =
      envelope.IsReturned() ? envelope.GetSourceService() : envelope.GetDestinationService();
  if (service.empty()) {
    ServeControl(envelope);
    return;
  }
  const ServiceBinding* binding = services_.Find(service);
  if (binding == nullptr) return;
  if (binding->thread != 0) {
    const bool returned = envelope.IsReturned();
    kx::Message message =
        MakeEnvelopeMessage(binding->message_id, envelope.TakeBuffer(), accepted_link);
    // A failed post leaves the payload in `message`, which frees it: the thread has gone, or
    // it is behind and the envelope goes back to its sender (once: a returned one is dropped).
    if (kx::PostThreadMessageWithin(binding->thread, message, kMaxServiceQueueBytes) ==
            kx::PostOutcome::kFull &&
        !returned) {
      ReturnEnvelope(std::move(static_cast<EnvelopePayload&>(*message.payload).bytes));
    }
    return;
  }
  auto payload = std::make_unique<EnvelopePayload>(envelope.TakeBuffer(), accepted_link);
  // From here the sink owns the payload.
  binding->window.post(binding->window.user, binding->message_id, 0,
                       reinterpret_cast<intptr_t>(static_cast<kx::Payload*>(payload.release())));
}

void TransportThread::ServeControl(const TransportEnvelope& envelope) {
  if (envelope.IsReturned() || !envelope.IsRequest()) return;
  MessageContainer body;
  int32_t version = 0;
  int32_t type = 0;
  if (!body.Deserialize(envelope.GetBody()) || !body.GetInt("Version", version) || version <= 0 ||
      !body.GetInt("Type", type)) {
    return;
  }
  const std::string requester(envelope.GetSourceEndpoint());
  TransportPeer* peer = FindPeer(requester);
  if (peer == nullptr || peer->ReadLinkVersion() < kContainerKeepAliveVersion) return;
  if (type != kControlTypeLogRequest) return;  // a keep-alive needs nothing more
  // The log goes to brokers only, and to one requester at a time.
  if (!owner_.IsBrokerName(requester)) return;
  if (!log_requester_.empty() && log_requester_ != requester && FindPeer(log_requester_)) return;
  log_requester_ = requester;
  TransportLog* log = NetTransportLog();
  MessageContainer answer;
  if (log == nullptr || log->TakeContent(answer) == 0) return;
  answer.AddInt("Version", kControlVersion);
  answer.AddInt("Type", kControlTypeLogRequest);
  std::vector<uint8_t> bytes;
  if (!answer.Serialize(bytes) || bytes.size() >= kMaxEnvelopeBodyBytes) return;
  TransportEnvelope reply;
  if (!reply.Build(true, kControlMessageId, {run_.own_name, "", "", requester, ""},
                   kLogAnswerTimeToLiveMs, bytes)) {
    return;
  }
  peer->Append(reply.TakeBuffer());
}

}  // namespace morvelta
