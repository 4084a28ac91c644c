/*
 * Keeps two bounded lists, the peers expected with their hosts and the services open to peers, and
 * answers lookups in them. The setters filter their input into a local list first and take the
 * lock just to swap it in, so a reader sees either the whole old list or the whole new one.
 */
#include "engine/net/transport/peer_admission.h"

#include <algorithm>
#include <utility>

#include "engine/net/transport/transport_constants.h"

namespace morvelta {
namespace {

bool Fits(std::string_view text) { return !text.empty() && text.size() <= kMaxTransportNameChars; }

}  // namespace

void PeerAdmission::SetExpected(std::span<const ExpectedPeer> peers) {
  std::vector<ExpectedPeer> kept;
  for (const ExpectedPeer& peer : peers) {
    // Counts kept entries, not input entries: of ten peers whose first has an empty name, the
    // second to ninth are kept.
    if (kept.size() == kMaxExpectedPeers) break;
    if (!Fits(peer.name)) continue;
    ExpectedPeer entry{peer.name, {}};
    for (const std::string& host : peer.hosts) {
      if (entry.hosts.size() == kMaxHostsPerPeer) break;
      if (Fits(host)) entry.hosts.push_back(host);
    }
    // A peer left with no valid host is still kept and uses up a place, but Admits cannot match
    // it.
    kept.push_back(std::move(entry));
  }
  std::lock_guard lock(mutex_);
  expected_ = std::move(kept);
}

bool PeerAdmission::Admits(std::string_view name, std::string_view host) const {
  if (name.empty() || host.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(expected_.begin(), expected_.end(), [&](const ExpectedPeer& peer) {
    // Name and host must match within the same entry, so one peer's host does not admit another
    // peer.
    return peer.name == name &&
           std::find(peer.hosts.begin(), peer.hosts.end(), host) != peer.hosts.end();
  });
}

void PeerAdmission::SetServices(std::span<const std::string> names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (kept.size() == kMaxPeerServices) break;
    if (Fits(name)) kept.push_back(name);
  }
  std::lock_guard lock(mutex_);
  services_ = std::move(kept);
}

bool PeerAdmission::IsPeerService(std::string_view name) const {
  if (name.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::find(services_.begin(), services_.end(), name) != services_.end();
}

void PeerAdmission::Clear() {
  std::lock_guard lock(mutex_);
  expected_.clear();
  services_.clear();
}

}  // namespace morvelta
