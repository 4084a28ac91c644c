#pragma once

// BrokerLinkWatch: the history of the brokers' links, by name, that the session needs to know
// when its broker is gone or back. A broker's peer may be deleted and made anew while its links
// are down, so the history is kept by name here and not in the peer. A broker whose links all
// went down (closed by the broker, by an error or by the dead-link check) is lost once they
// stayed down longer than their dead time (interval times count of the handshake), as an idle
// link would be; it is back when a link is made again after all had gone down, however short
// the gap. The time a back report gives counts from the first link that went, as the two links
// of a broker that stops seldom close at the same moment. Each loss is told once. Names never
// seen with a link up are not watched.
//
// Threads: the transport thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/transport/broker_link_report.h"

namespace morvelta {

class BrokerLinkWatch {
 public:
  struct Report {
    BrokerLinkEvent event = kBrokerLinksLost;
    std::string broker;
    uint32_t down_ms = 0;
  };

  // `broker` has `links_up` links up (0 .. 2) now that one went down or was made; while any is
  // up, `dead_time_ms` is theirs (0: the handshake gave none). The back report when a link was
  // made after all had gone down.
  std::optional<Report> Links(std::string_view broker, int links_up, uint32_t dead_time_ms,
                              uint32_t now_ms);
  // The brokers whose links have now been down longer than their dead time, each loss once.
  std::vector<Report> Pass(uint32_t now_ms);
  // Forgets the names `keep` does not take (they are brokers no more).
  void Retain(const std::function<bool(std::string_view broker)>& keep);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    // A link went since both were last up, and when the first of them went.
    bool failing = false;
    uint32_t failing_since_ms = 0;
    // Every link is down, since when, and whether that was told.
    bool down = false;
    uint32_t down_since_ms = 0;
    bool told = false;
    uint32_t dead_time_ms = 0;
  };

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace morvelta
