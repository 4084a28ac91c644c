/*
 * Moves envelopes from clients to other clients, to the broker's services or back to their
 * senders. FromClient decides where an envelope goes; Send and Return find the addressee and use
 * Deliver, which queues the envelope in the LinkTable and tries to write it at once with
 * WriteOutbox. What cannot be delivered, expires or overflows a queue goes to Return, which sends
 * it to its source once and drops it the next time. A link's write turn keeps two threads from
 * mixing their bytes on it.
 */
#include "tools/broker/envelope_router.h"

#include <chrono>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"
#include "engine/net/transport/transport_envelope.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/control_envelopes.h"

namespace kxbroker {
namespace {

std::string Text(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string();
}

}  // namespace

EnvelopeRouter::EnvelopeRouter(std::string broker_name, LinkTable& table, BrokerReport& report,
                               const BrokerSettings& settings)
    : broker_name_(std::move(broker_name)), table_(table), report_(report), settings_(settings) {}

// FromClient reads services_ without a lock, so services have to be added before envelopes arrive.
// A second service of the same name is not taken and gives false.
bool EnvelopeRouter::AddService(std::unique_ptr<BrokerService> service) {
  const std::string name(service->Name());
  return services_.emplace(name, std::move(service)).second;
}

// False means only that the bytes are no envelope; a forged, dropped or returned one still gives
// true.
bool EnvelopeRouter::FromClient(const std::string& client, std::vector<uint8_t> bytes) {
  const size_t size = bytes.size();
  morvelta::TransportEnvelope envelope;
  if (!envelope.Attach(bytes)) {
    report_.Count(kCounterBadEnvelopes);
    return false;
  }
  const std::string destination(envelope.GetDestinationEndpoint());
  const std::string service(envelope.GetDestinationService());
  // Recorded before the checks below, so the report also shows forged envelopes and control
  // messages.
  report_.AddEnvelope({client, std::string(envelope.GetSourceEndpoint()), destination, service,
                       envelope.GetKind(), envelope.GetMessageId(), envelope.GetTimeToLive(),
                       size});
  // Return uses the source as the address to send back to, so an envelope under another name goes
  // no further than the report.
  if (envelope.GetSourceEndpoint() != client) {
    report_.Count(kCounterForged);
    return true;
  }
  if (destination == broker_name_) {
    if (service.empty()) {
      OnControl(client, envelope);
      return true;
    }
    report_.AddServiceEnvelope(service);
    const auto it = services_.find(service);
    if (it != services_.end() && !envelope.IsReturned()) {
      it->second->OnEnvelope(envelope, *this);
    } else if (envelope.GetKind() == morvelta::kEnvelopeKindRequest) {
      // A request that was already returned can also get here; Return sees its bit and counts it
      // as dropped.
      Return(envelope.TakeBuffer());
    } else {
      report_.Count(kCounterDropped);
    }
    return true;
  }
  if (envelope.IsReturned()) {
    // Only a broker returns envelopes.
    report_.Count(kCounterDropped);
    return true;
  }
  if (table_.Knows(destination)) report_.Count(kCounterRelayed);
  Send(envelope.TakeBuffer());
  return true;
}

void EnvelopeRouter::OnControl(const std::string& client,
                               const morvelta::TransportEnvelope& envelope) {
  size_t log_bytes = 0;
  switch (ClassifyControlBody(envelope.GetBody(), log_bytes)) {
    case ControlKind::kKeepAliveByte:
      report_.AddKeepAliveIn(client, kKeepAliveByte);
      break;
    case ControlKind::kKeepAliveContainer:
      report_.AddKeepAliveIn(client, kKeepAliveContainer);
      break;
    case ControlKind::kLogAnswer:
      report_.AddLogAnswer(client, log_bytes);
      break;
    case ControlKind::kOther:
      report_.Count(kCounterDropped);
      break;
  }
}

void EnvelopeRouter::Send(std::vector<uint8_t> envelope) {
  const std::string destination = Text(morvelta::TransportEnvelope::FindString(4, envelope));
  if (destination.empty() || destination == broker_name_ || !table_.Knows(destination)) {
    Return(std::move(envelope));
    return;
  }
  Enqueue(destination, {std::move(envelope), std::chrono::steady_clock::now(), false});
}

bool EnvelopeRouter::SendRaw(const std::string& client, std::vector<uint8_t> bytes) {
  // The true marks the item raw: WriteOutbox then neither checks nor rewrites a time to live, and
  // ReturnAll drops it instead of sending it back, since the bytes need not form an envelope.
  OutboxItem item{std::move(bytes), std::chrono::steady_clock::now(), true};
  std::vector<OutboxItem> overflow;
  if (!Deliver(client, item, overflow)) return false;
  ReturnAll(overflow);
  return true;
}

void EnvelopeRouter::Enqueue(const std::string& client, OutboxItem item) {
  std::vector<OutboxItem> overflow;
  if (!Deliver(client, item, overflow)) {
    // The client went away meanwhile.
    overflow.push_back(std::move(item));
  }
  ReturnAll(overflow);
}

bool EnvelopeRouter::Deliver(const std::string& client, OutboxItem& item,
                             std::vector<OutboxItem>& overflow,
                             const std::function<void()>& on_queued) {
  std::shared_ptr<ClientLink> reader;
  if (!table_.Enqueue(client, item, overflow, on_queued, &reader)) return false;
  // Waking the link's thread to write costs every envelope a thread hop (a reply to a request
  // two). With nobody writing, this thread writes what goes out at once; the link's thread is
  // woken for the rest, and when another writer holds the turn (it may miss the new item).
  if (reader && WriteOutbox(client, *reader, false) == kOutboxBusy) reader->Wake();
  return true;
}

int EnvelopeRouter::WriteOutbox(const std::string& client, ClientLink& link) {
  return WriteOutbox(client, link, true);
}

// Gives the number of envelopes finished, -1 when a write failed and the link was closed, or
// kOutboxBusy when another thread has the turn or part of an envelope is left. With wait_for_turn
// the call can block, first for the turn and then for up to kWriteTimeoutMs on each write.
int EnvelopeRouter::WriteOutbox(const std::string& client, ClientLink& link, bool wait_for_turn) {
  std::unique_lock turn(link.write_turn(), std::defer_lock);
  if (wait_for_turn) {
    turn.lock();
  } else if (!turn.try_lock()) {
    return kOutboxBusy;
  }
  std::vector<std::vector<uint8_t>> expired;
  std::optional<ClientLink::Unfinished>& unfinished = link.unfinished();
  int written = 0;
  // An envelope begun goes out whole before the broker falls silent.
  while ((unfinished || !settings_.silent.load()) && !link.connection().IsShutdown()) {
    if (!unfinished) {
      std::optional<OutboxItem> item = table_.Pop(client, &link);
      if (!item) break;
      if (!item->raw) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - item->queued_at)
                                .count();
        const uint32_t ttl = morvelta::EnvelopeTimeToLive(item->bytes);
        // Time in the queue is taken off the time to live: after a wait of 1200 ms, an envelope
        // with 5000 leaves with 3800, and one with 1000 has expired. An exact tie still goes out,
        // with 0.
        if (ttl < waited) {
          expired.push_back(std::move(item->bytes));
          continue;
        }
        morvelta::SetEnvelopeTimeToLive(item->bytes, ttl - static_cast<uint32_t>(waited));
        // The wait up to now is already subtracted; if the item is put back, counting it again
        // would shorten its life twice.
        item->queued_at = std::chrono::steady_clock::now();
      }
      unfinished = ClientLink::Unfinished{std::move(*item), 0};
    }
    // After 400 of 1000 bytes, rest is the last 600, so a resumed envelope goes on exactly where
    // it stopped, whichever thread resumes it.
    const std::span<const uint8_t> rest =
        std::span(unfinished->item.bytes).subspan(unfinished->sent);
    int64_t sent = 0;
    if (wait_for_turn) {
      sent = link.connection().WriteAll(rest, DeadlineIn(kWriteTimeoutMs))
                 ? static_cast<int64_t>(rest.size())
                 : -1;
    } else {
      sent = link.connection().WriteSome(rest);
    }
    if (sent < 0) {
      // The client gets the whole envelope again on its next read link.
      table_.PutBack(client, std::move(unfinished->item));
      // The count of bytes sent belongs to this link only and must not survive the failure, or a
      // later write would start in the middle.
      unfinished.reset();
      link.Close();
      written = -1;
      break;
    }
    unfinished->sent += static_cast<size_t>(sent);
    link.NoteWrite();
    if (unfinished->sent < unfinished->item.bytes.size()) {
      // The client is not reading fast enough for this thread, which must not wait for it:
      // the link's own thread writes the rest.
      written = kOutboxBusy;
      break;
    }
    unfinished.reset();
    ++written;
  }
  // Returns may write to other links (or this one): not in this turn.
  turn.unlock();
  for (std::vector<uint8_t>& bytes : expired) Return(std::move(bytes));
  return written;
}

// Waits for a writer still at work on the link, so the caller must not hold the turn itself. The
// envelope goes back whole, because a new link cannot continue a half-sent one.
void EnvelopeRouter::PutBackUnfinished(const std::string& client, ClientLink& link) {
  std::lock_guard turn(link.write_turn());
  std::optional<ClientLink::Unfinished>& unfinished = link.unfinished();
  if (!unfinished) return;
  table_.PutBack(client, std::move(unfinished->item));
  unfinished.reset();
}

void EnvelopeRouter::Return(std::vector<uint8_t> bytes) {
  const std::string source = Text(morvelta::TransportEnvelope::FindString(1, bytes));
  const std::string service = Text(morvelta::TransportEnvelope::FindString(5, bytes));
  const bool returned =
      bytes.empty() || (bytes[morvelta::kEnvelopeFlagsOffset] & morvelta::kEnvelopeReturnedBit);
  // Four kinds end here: one returned before, which keeps it from bouncing between two absent ends
  // forever; one without a service, as control messages are; one without a source; and the
  // broker's own.
  if (returned || service.empty() || source.empty() || source == broker_name_) {
    report_.Count(kCounterDropped);
    return;
  }
  morvelta::SetEnvelopeReturned(bytes);
  OutboxItem item{std::move(bytes), std::chrono::steady_clock::now(), false};
  std::vector<OutboxItem> overflow;
  // Counted before the writer can send it: a report asked for once the client has the
  // envelope must include it.
  if (!Deliver(source, item, overflow, [this] { report_.Count(kCounterReturned); })) {
    report_.Count(kCounterDropped);
    return;
  }
  // What the returned envelope pushed out is itself dropped if it was returned already.
  ReturnAll(overflow);
}

void EnvelopeRouter::ReturnAll(std::vector<OutboxItem>& items) {
  for (OutboxItem& item : items) {
    if (item.raw) {
      report_.Count(kCounterDropped);
    } else {
      Return(std::move(item.bytes));
    }
  }
  items.clear();
}

// WriteOutbox checks only the envelopes it takes from a queue, so those for a client nobody is
// writing to expire through this call, which has to be repeated from time to time.
void EnvelopeRouter::AgeOutboxes() {
  std::vector<OutboxItem> expired = table_.TakeExpired(std::chrono::steady_clock::now());
  ReturnAll(expired);
}

}  // namespace kxbroker
