#include "engine/net/ping/ping_probe.h"

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/tune_flag.h"

namespace morvelta {

PingProbe::PingProbe(std::shared_ptr<const std::vector<uint8_t>> hello, std::string host,
                     uint16_t port, uint32_t budget_ms)
    : hello_(std::move(hello)), host_(std::move(host)), port_(port), budget_ms_(budget_ms) {}

void PingProbe::Run() {
  uint32_t budget_ms = budget_ms_;
  std::vector<uint8_t> answer;
  // The answer is not compared with the hello: any sound handshake back counts.
  if (socket_.Connect(host_, port_, &budget_ms, NetTuneFlag()) &&
      SendHandshake(socket_, *hello_, &budget_ms) &&
      ReceiveHandshake(socket_, &budget_ms, answer)) {
    reached_.store(true, std::memory_order_release);
  }
}

}  // namespace morvelta
