#pragma once

// EchoControlInterface: what the recorder and the players call on the process's echo
// control. Every operation does nothing here, so that a user holding this interface works
// the same when no echo processing is built in.
//
// Threads: implementations take calls from the receive threads (PutFarEnd), the send thread
// (ProcessNearEnd), whoever opens the microphone (Open, Close) and the application's thread
// (SetMode).

#include <cstdint>
#include <span>

namespace morvelta {

class EchoControlInterface {
 public:
  virtual ~EchoControlInterface() = default;

  // After the microphone opened: samples and whole milliseconds per recorded block; a value
  // of 0 or below keeps the earlier one.
  virtual void Open(int32_t /*block_samples*/, int32_t /*block_ms*/) {}
  virtual void Close() {}
  // 0 off, 1 and 2 calibrated per-bin suppression (2 with delay search), 3 block-wide
  // attenuation; any other value acts as 3.
  virtual void SetMode(uint32_t /*mode*/) {}
  // Every block a player hands the device, with the milliseconds until it will have been
  // played. The samples may be changed (calibration plays silence, then noise).
  virtual void PutFarEnd(std::span<int16_t> /*samples*/, int32_t /*delay_ms*/) {}
  // Every recorded block with the millisecond clock; the samples are replaced by the
  // echo-cancelled ones.
  virtual void ProcessNearEnd(std::span<int16_t> /*samples*/, uint32_t /*now_ms*/) {}
};

}  // namespace morvelta
