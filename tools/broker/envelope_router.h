#pragma once

// Where the envelopes a client sends go: to one of the broker's services when addressed to
// the broker's name (control messages, keep-alives and log answers are counted), to another
// client's outbox otherwise. Envelopes that cannot be delivered, or that wait in an outbox
// longer than their time-to-live, go back to their sender with the returned bit set and
// nothing else changed (both checksums stay valid); returned envelopes and control messages
// are never returned again.
//
// A broker is not a client: it forwards envelopes between any clients, but only those whose
// source endpoint is the client whose link they came on.
//
// What is queued for a client is written on its read link by the queuing thread itself when
// no one else is writing there (a reply then leaves on the thread that read the request),
// else by the link's own thread; the link's write turn keeps the outbox order.
//
// Threads: any thread; the link table and the report have their own locks, and the services
// guard their own state. A thread may block on a client's read link for up to the write
// time-out, as the link's own thread would.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/broker_report.h"
#include "tools/broker/broker_service.h"
#include "tools/broker/broker_settings.h"
#include "tools/broker/link_table.h"

namespace kxbroker {

class EnvelopeRouter final : public ServiceContext {
 public:
  EnvelopeRouter(std::string broker_name, LinkTable& table, BrokerReport& report,
                 const BrokerSettings& settings);

  // Adds a service before the broker starts; false when the name is taken.
  bool AddService(std::unique_ptr<BrokerService> service);

  // An envelope read whole on `client`'s write link. False when it fails the envelope
  // checks (the caller closes the link); anything else is routed or dropped.
  bool FromClient(const std::string& client, std::vector<uint8_t> bytes);

  // ServiceContext.
  const std::string& broker_name() const override { return broker_name_; }
  void Send(std::vector<uint8_t> envelope) override;

  // Bytes queued as they are for `client`'s read link; false when the client is unknown.
  bool SendRaw(const std::string& client, std::vector<uint8_t> bytes);
  // Back to the sender with the returned bit (see above).
  void Return(std::vector<uint8_t> bytes);
  void ReturnAll(std::vector<OutboxItem>& items);
  // Returns what has waited longer than its time-to-live.
  void AgeOutboxes();

  // Writes what `client`'s outbox holds onto `link`, its read link, while the broker is not
  // silent and the client not held, aged by the time each envelope waited (expired ones go
  // back to their senders). Called by the link's own thread, which waits for its turn and for
  // the client. The number of envelopes written, or -1 when a write failed: the envelope went
  // back to the head of the outbox and the link is closed.
  int WriteOutbox(const std::string& client, ClientLink& link);
  // Puts an envelope that `link` (now closed) left half written back to the head of `client`'s
  // outbox, for the client's next read link.
  void PutBackUnfinished(const std::string& client, ClientLink& link);

 private:
  // What WriteOutbox answers, when `wait_for_turn` is false, while another thread is writing
  // or when an envelope went out only in part: the link's own thread must look.
  static constexpr int kOutboxBusy = -2;

  int WriteOutbox(const std::string& client, ClientLink& link, bool wait_for_turn);
  // Queues `item` for `client` (see LinkTable::Enqueue) and sees it written: by this thread
  // when nobody is writing on the client's read link, else by whoever is, or by the link's
  // own thread once woken. False (item untouched) for an unknown client.
  bool Deliver(const std::string& client, OutboxItem& item, std::vector<OutboxItem>& overflow,
               const std::function<void()>& on_queued = nullptr);
  void Enqueue(const std::string& client, OutboxItem item);
  void OnControl(const std::string& client, const morvelta::TransportEnvelope& envelope);

  const std::string broker_name_;
  LinkTable& table_;
  BrokerReport& report_;
  const BrokerSettings& settings_;
  std::map<std::string, std::unique_ptr<BrokerService>, std::less<>> services_;
};

}  // namespace kxbroker
