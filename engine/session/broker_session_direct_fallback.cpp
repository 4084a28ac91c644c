// Stand-in for the direct-connect negotiation until it is built: nothing is sent, so every
// call takes its media through the conference's broker.

#include "engine/session/broker_session.h"

namespace morvelta {

void BrokerSession::SendConnectInfo(std::string_view /*peer_endpoint*/) {}

void BrokerSession::TryAcceptDirect(std::string_view /*conference*/,
                                    std::string_view /*peer_endpoint*/) {}

}  // namespace morvelta
