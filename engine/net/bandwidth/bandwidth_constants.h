#pragma once

// The bandwidth test's events, modes, answers and limits. Event numbers and answers are what
// listeners and callers act on; the hello numbers and the packet form are read by servers.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Events (BandwidthTestListener::OnEvent). 8 and 11 do not exist.
inline constexpr int kBwtEventSample = 0;         // every sample while packets flow: the record
inline constexpr int kBwtEventConnecting = 1;     // a control connection is being made
inline constexpr int kBwtEventAttempt = 2;        // before each connect attempt: the Endpoint
inline constexpr int kBwtEventConnected = 3;      // control connection made
inline constexpr int kBwtEventConnectFailed = 4;  // control connection failed
inline constexpr int kBwtEventHelloSending = 5;   // hello about to be sent
inline constexpr int kBwtEventHelloAccepted = 6;  // hello accepted
inline constexpr int kBwtEventHelloRefused = 7;   // refused or failed: the reply's result byte
inline constexpr int kBwtEventPacketsStart = 9;   // packets start flowing
inline constexpr int kBwtEventFinished = 10;      // test finished
inline constexpr int kBwtEventThreadFailed = 12;  // a packet thread could not be started

// Control connections, as event arguments. Upward is the hello's direction byte 1 (the client
// sends), downward byte 0.
inline constexpr int kBwtUpward = 0;
inline constexpr int kBwtDownward = 1;

// Modes.
inline constexpr int kBwtModeUpward = 1;
inline constexpr int kBwtModeDownward = 2;
inline constexpr int kBwtModeBoth = 3;
inline constexpr int kBwtModeUpThenDown = 4;

// Answers in the result slot. 2 only from StartBandwidthTest; 3 cannot happen here (the name
// is copied before the runner starts) and is kept for callers that test for it.
inline constexpr int kBwtAnswerRunning = -1;
inline constexpr int kBwtAnswerFinished = 0;
inline constexpr int kBwtAnswerBadArguments = 1;
inline constexpr int kBwtAnswerNoResources = 2;
inline constexpr int kBwtAnswerNoMemoryForName = 3;
inline constexpr int kBwtAnswerConnectFailed = 4;
inline constexpr int kBwtAnswerHelloRefused = 5;
inline constexpr int kBwtAnswerThreadFailed = 6;
inline constexpr int kBwtAnswerCancelled = 7;

// Request limits (the duration range is part of BandwidthTestConfig).
inline constexpr int kMinBwtPacketBytes = 32;
inline constexpr int kMaxBwtPacketBytes = 32768;
inline constexpr int kMaxBwtIntervalMs = 1000;
// The hello carries the name as a counted text.
inline constexpr size_t kMaxBwtServerNameChars = 255;

// Hellos per control connection; a busy server is asked again up to this many times.
inline constexpr int kMaxBwtHelloAttempts = 5;

// Sampling: one sample (event 0) per interval, for at most duration x factor ms.
inline constexpr uint32_t kBwtSampleIntervalMs = 250;
inline constexpr uint32_t kBwtSamplerMsPerSecond = 1400;
// The receiver's whole budget is duration x this.
inline constexpr uint32_t kBwtReceiveMsPerSecond = 4000;
// The first received packet fixes the delay baseline this far before its arrival.
inline constexpr uint32_t kBwtReceiveBaselineMs = 10;

// Wire: the packets are stream frames on the control track, their payload a fixed block of
// bytes repeated.
inline constexpr uint8_t kBwtPacketTrack = 255;
inline constexpr size_t kBwtFillerBlockBytes = 4096;
// The filler's pseudo-random seed: the same bytes on every machine.
inline constexpr uint32_t kBwtFillerSeed = 0x4B584257;

}  // namespace morvelta
