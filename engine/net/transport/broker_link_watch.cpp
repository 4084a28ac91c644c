/*
 * Turns changes in a broker's link count into back and lost reports, with one history entry per
 * broker name. Links updates the entry and answers a back report at once; a loss only shows as
 * time passes, so Pass has to be called repeatedly to find it. Both use the same entry flags, and
 * a link that returns before Pass has seen the loss gives a back report with no lost report before
 * it.
 */
#include "engine/net/transport/broker_link_watch.h"

#include <algorithm>

#include "engine/net/transport/transport_constants.h"
#include "platform/sys/clock.h"

namespace morvelta {

std::optional<BrokerLinkWatch::Report> BrokerLinkWatch::Links(std::string_view broker, int links_up,
                                                              uint32_t dead_time_ms,
                                                              uint32_t now_ms) {
  auto it = entries_.find(broker);
  if (it == entries_.end()) {
    if (links_up <= 0) return std::nullopt;
    // The names are the session's brokers; one that is a broker no more is forgotten by
    // Retain, so this bound only guards against a list that grows without end.
    if (entries_.size() >= kMaxWatchedBrokers) {
      // At the bound a broker with both links up is dropped first, as it has no outage to
      // remember; if all are failing, the first by name goes.
      const auto quiet = std::find_if(entries_.begin(), entries_.end(),
                                      [](const auto& entry) { return !entry.second.failing; });
      entries_.erase(quiet != entries_.end() ? quiet : entries_.begin());
    }
    it = entries_.emplace(std::string(broker), Entry{}).first;
  }
  Entry& entry = it->second;
  // Failing starts at the first missing link, down only at the last. Links falling to 1 at 1000
  // and 0 at 1400, then back at 3000, report 2000 ms, not 1600.
  if (links_up < 2 && !entry.failing) {
    entry.failing = true;
    entry.failing_since_ms = now_ms;
  }
  if (links_up <= 0) {
    if (!entry.down) {
      entry.down = true;
      entry.down_since_ms = now_ms;
      entry.told = false;
    }
    return std::nullopt;
  }
  std::optional<Report> back;
  if (entry.down) {
    back = Report{kBrokerLinksBack, it->first, kx::ElapsedMs(now_ms, entry.failing_since_ms)};
    entry.down = false;
    entry.told = false;
    // A new pair of links: the dead time is theirs.
    entry.dead_time_ms = 0;
  }
  // The maximum keeps a known dead time when a later call passes 0.
  entry.dead_time_ms = std::max(entry.dead_time_ms, dead_time_ms);
  if (links_up >= 2) entry.failing = false;
  return back;
}

std::vector<BrokerLinkWatch::Report> BrokerLinkWatch::Pass(uint32_t now_ms) {
  std::vector<Report> lost;
  for (auto& [name, entry] : entries_) {
    // An entry without a dead time is never reported lost, as there is no limit to measure
    // against.
    if (!entry.down || entry.told || entry.dead_time_ms == 0) continue;
    if (kx::ElapsedMs(now_ms, entry.down_since_ms) <= entry.dead_time_ms) continue;
    entry.told = true;
    lost.push_back({kBrokerLinksLost, name, kx::ElapsedMs(now_ms, entry.failing_since_ms)});
  }
  return lost;
}

void BrokerLinkWatch::Retain(const std::function<bool(std::string_view broker)>& keep) {
  std::erase_if(entries_, [&](const auto& entry) { return !keep(entry.first); });
}

}  // namespace morvelta
