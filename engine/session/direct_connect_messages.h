#pragma once

// The bodies two clients exchange while they look for a direct path for a call's media: the
// own user and the own listen addresses sent to the peer ("UserRegistrationInfo", then
// "ConfigurationUpdated" with one "IPConfig" accept blob per address, both on "CONFERENCE"),
// the "CLIENT" request that proves the path ("TryAcceptDirect"), and what the session reads
// back from a peer's addresses.
//
// Threads: plain functions; the session thread calls them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/endpoint/endpoint_record.h"
#include "engine/core/message/message_container.h"
#include "engine/session/presence_constants.h"

namespace morvelta {

inline constexpr char kMethodUserAccessibleOn[] = "UserAccessibleOn";
inline constexpr char kMethodPeerConfiguration[] = "ConfigurationUpdated";
inline constexpr char kMethodTryAcceptDirect[] = "TryAcceptDirect";
inline constexpr char kKeyPeerName[] = "Name";
inline constexpr char kKeyPeerEndpoint[] = "EndPoint";
inline constexpr char kKeyIpConfig[] = "IPConfig";

// The peer messages go straight to the peer's endpoint; the proof of the path lives only as
// long as the callee's probe.
inline constexpr uint32_t kPeerInfoTimeToLiveMs = 20000;
inline constexpr uint32_t kTryAcceptDirectTimeToLiveMs = 7000;
// What the pings of a peer's addresses may take together.
inline constexpr uint32_t kPeerPingBudgetMs = 4000;
// The caller's ping of this endpoint comes shortly before its proof: the ping and the proof's
// life together, with room to spare.
inline constexpr uint32_t kPingSourceWindowMs = 15000;
// How long the stop waits for a ping still under way (its budget, and a little).
inline constexpr uint32_t kPeerPingStopWaitMs = kPeerPingBudgetMs + 1000;
// A peer's addresses read from one body: no more than one ping takes.
inline constexpr std::size_t kMaxPeerAddresses = 20;

MessageContainer BuildUserRegistrationInfo(std::string_view user_name,
                                           std::string_view display_name, std::string_view call_id);
// Addresses whose blob cannot be built (a text over 255 characters) are left out.
MessageContainer BuildPeerConfiguration(std::string_view own_endpoint,
                                        std::span<const EndpointRecord> listen_addresses);
MessageContainer BuildTryAcceptDirect(std::string_view conference);
// The proof as the caller sends it: with one "IPConfig" per own listen address, so that the
// callee lets the caller's streams in only from where the caller is.
MessageContainer BuildTryAcceptDirect(std::string_view conference,
                                      std::span<const EndpointRecord> listen_addresses);

// The peer's addresses worth pinging from the first kMaxPeerAddresses "IPConfig" values of a
// body: readable endpoint blobs of protocol "Tcp" (any case) with a port and without proxy
// settings, in the body's order. A way through a proxy is the peer's own way out, not a way
// in for this client, and a ping can only try plain TCP.
std::vector<EndpointRecord> ReadPeerAddresses(const MessageContainer& body);

}  // namespace morvelta
