#pragma once

// NetMediaChannel: a conference's stream channel of the net layer as the sender or a receiver
// uses it. The session wraps the channel it hands over; the wrapper owns it.
//
// Threads: as the wrapped channel: Send or Receive on the stream thread, Reset and
// GetWaitHandle from any thread.

#include <memory>

#include "engine/media/stream/media_channel.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"

namespace morvelta {

class NetMediaChannel final : public MediaChannel {
 public:
  explicit NetMediaChannel(std::unique_ptr<SendChannel> channel);
  explicit NetMediaChannel(std::unique_ptr<ReceiveChannel> channel);
  ~NetMediaChannel() override;

  // -1 on a channel of the other direction.
  int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) override;
  int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) override;
  kx::WaitHandle GetWaitHandle() const override;
  void Reset() override;

 private:
  std::unique_ptr<SendChannel> send_;
  std::unique_ptr<ReceiveChannel> receive_;
};

}  // namespace morvelta
