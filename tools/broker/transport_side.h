#pragma once

// The broker's "_KX_TRANSPORT_" side: answers each hello as the answer script says and, when
// it accepted, keeps the connection as one of the client's two links until it closes or is
// replaced. On the client's write link it reads envelopes back to back and never writes; on
// the client's read link it writes what the client's outbox holds (when the thread that
// queued it did not write it at once, see EnvelopeRouter) and, when the link has been idle
// for the interval it announced, a keep-alive.
//
// Threads: Serve runs on the connection's thread (see HandshakeHandler).

#include <memory>
#include <string>
#include <vector>

#include "engine/net/handshake/transport_hello.h"
#include "tools/broker/broker_report.h"
#include "tools/broker/broker_settings.h"
#include "tools/broker/envelope_router.h"
#include "tools/broker/handshake_handler.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/link_credentials.h"
#include "tools/broker/link_table.h"

namespace kxbroker {

class TransportSide final : public HandshakeHandler {
 public:
  TransportSide(std::string broker_name, HelloAnswers& answers, LinkTable& table,
                EnvelopeRouter& router, BrokerReport& report, const BrokerSettings& settings);

  void Serve(std::shared_ptr<StreamConnection> connection, std::vector<uint8_t> handshake,
             const ConnectionInfo& info) override;
  // Where the credential of each client's write link is kept while the link is up; set
  // before the broker starts.
  void SetCredentials(LinkCredentials* credentials) { credentials_ = credentials; }

 private:
  // Reads the client's envelopes until the link fails or closes.
  void ReadEnvelopes(const std::string& client, ClientLink& link);
  // Writes the client's outbox and keep-alives until the link fails or closes.
  void WriteEnvelopes(const std::string& client, ClientLink& link);

  const std::string broker_name_;
  HelloAnswers& answers_;
  LinkTable& table_;
  EnvelopeRouter& router_;
  BrokerReport& report_;
  const BrokerSettings& settings_;
  LinkCredentials* credentials_ = nullptr;
};

}  // namespace kxbroker
