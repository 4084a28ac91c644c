// 1200-byte frames (the fragment size of a video stream) from a SendChannel to a ReceiveChannel
// on loopback, against a raw loop doing the same over a loopback TCP pair: writev of header and
// payload on one side, read of the header and then of the payload on the other. Each runs a
// sending and a receiving thread; the time per frame runs from the first send until the last
// frame is read. Both block where they wait (Receive with a budget, read()), so the ratio is the
// channels' own cost; a receive thread that waits on the channel's handle before each Receive
// adds one poll() per frame to that.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/core/net_core.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "engine/net/stream/stream_acceptor.h"
#include "engine/net/stream/stream_frame_header.h"
#include "platform/registry/reg_key.h"
#include "platform/sys/unique_fd.h"
#include "platform/sys/wait_any.h"

namespace {

using namespace morvelta;

constexpr int kFrameBytes = 1200;
constexpr int kFramesPerBatch = 5000;
constexpr char kOwnName[] = "BENCH:STREAM";
constexpr uint8_t kTracks[] = {1, 2, 255};

std::string g_dir;
uint16_t g_port = 0;

using Clock = std::chrono::steady_clock;

void SendChannelFrames(SendChannel& channel, const std::vector<uint8_t>& payload, int frames) {
  for (int i = 0; i < frames; ++i) {
    for (;;) {
      uint32_t budget_ms = 50;
      if (channel.Send(payload.data(), kFrameBytes, 2, &budget_ms) != -2) break;
    }
  }
}

// Receive with a budget blocks in the channel as read() blocks in the raw loop.
void ReceiveChannelFrames(ReceiveChannel& channel, int frames) {
  std::vector<uint8_t> buffer(65536);
  int got = 0;
  while (got < frames) {
    uint8_t track = 0;
    uint32_t budget_ms = 1000;
    const int n =
        channel.Receive(buffer.data(), static_cast<int>(buffer.size()), &track, &budget_ms);
    if (n == kFrameBytes) ++got;
    if (n == -1) return;
  }
}

// As a receive thread reads: waits on the channel's handle, then Receive with budget 0.
void WaitAndReceiveChannelFrames(ReceiveChannel& channel, int frames) {
  std::vector<uint8_t> buffer(65536);
  const kx::WaitHandle handle = channel.GetWaitHandle();
  int got = 0;
  while (got < frames) {
    kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr, 1000);
    uint8_t track = 0;
    uint32_t budget_ms = 0;
    const int n =
        channel.Receive(buffer.data(), static_cast<int>(buffer.size()), &track, &budget_ms);
    if (n == kFrameBytes) ++got;
    if (n == -1) return;
  }
}

void RunChannelFrames(benchmark::State& state, void (*receive)(ReceiveChannel&, int)) {
  ReceiveChannel receiver;
  SendChannel sender;
  receiver.SetPeerAddresses({"127.0.0.1"});
  if (!receiver.StartAccept("bench", "bob", "alice", kOwnName, kTracks, 3, 20000, nullptr, false) ||
      !sender.StartConnect("bench", "alice", "bob", kOwnName, kTracks, 3, 20000, nullptr, true)) {
    state.SkipWithError("the channels did not connect");
    return;
  }
  const std::vector<uint8_t> payload(kFrameBytes, 0x5A);
  for (auto _ : state) {
    std::thread reading([&] { receive(receiver, kFramesPerBatch); });
    const auto start = Clock::now();
    SendChannelFrames(sender, payload, kFramesPerBatch);
    reading.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerBatch);
}

void BM_StreamChannelFrames(benchmark::State& state) {
  RunChannelFrames(state, ReceiveChannelFrames);
}

void BM_StreamChannelFramesOnWaitHandle(benchmark::State& state) {
  RunChannelFrames(state, WaitAndReceiveChannelFrames);
}

// A connected loopback TCP pair with the options of the channels' sockets in the default socket
// mode (no TCP_NODELAY).
bool RawPair(kx::UniqueFd& writer, kx::UniqueFd& reader) {
  kx::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  writer = kx::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(writer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  reader = kx::UniqueFd(::accept(listener.get(), nullptr, nullptr));
  return reader.valid();
}

bool ReadAll(int fd, uint8_t* into, size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(fd, into, count);
    if (n <= 0) return false;
    into += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void BM_RawTcpFrames(benchmark::State& state) {
  kx::UniqueFd writer;
  kx::UniqueFd reader;
  if (!RawPair(writer, reader)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  const std::vector<uint8_t> payload(kFrameBytes, 0x5A);
  for (auto _ : state) {
    std::thread reading([&] {
      std::vector<uint8_t> buffer(65536);
      for (int i = 0; i < kFramesPerBatch; ++i) {
        uint8_t header[kStreamFrameHeaderBytes];
        if (!ReadAll(reader.get(), header, sizeof header)) return;
        const size_t length = header[0] | header[1] << 8;
        if (!ReadAll(reader.get(), buffer.data(), length)) return;
      }
    });
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) {
      uint8_t header[kStreamFrameHeaderBytes] = {
          kFrameBytes & 0xFF, kFrameBytes >> 8, 0, 0, 0, 0, 2, 0};
      iovec pieces[2] = {{header, sizeof header},
                         {const_cast<uint8_t*>(payload.data()), payload.size()}};
      if (::writev(writer.get(), pieces, 2) != static_cast<ssize_t>(sizeof header + kFrameBytes)) {
        state.SkipWithError("short writev");
        break;
      }
    }
    reading.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerBatch);
}

BENCHMARK(BM_StreamChannelFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamChannelFramesOnWaitHandle)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTcpFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

// A private store and the own engine listening on a free loopback port, with the stream
// acceptor and a connect entry that leads the own name back to it.
bool StartEngine() {
  ::setenv("MORVELTA_LOCAL_ADDRESSES", "127.0.0.1", 1);
  ::setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
  kx::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  g_port = ntohs(address.sin_port);
  probe.reset();
  ::setenv("MORVELTA_LISTEN_PORT", std::to_string(g_port).c_str(), 1);
  EndpointList list(kOwnName, ConfigKey::kCurrentUser);
  if (list.AddAccept(AcceptEndpoint("127.0.0.1", g_port, "Tcp")) <= 0 ||
      list.AddConnect(Endpoint("127.0.0.1", g_port, "Tcp", nullptr, 0, nullptr, nullptr, 0, nullptr,
                               0, nullptr, nullptr)) <= 0) {
    return false;
  }
  return NetInitialize(kOwnName) && NetStartListening() == 1 && RegisterStreamHandshake() > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kxbench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  ::setenv("MORVELTA_HKCU_DB", (g_dir + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (g_dir + "/hklm.sqlite").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
  kx::Registry::Reset();
  int status = 1;
  if (StartEngine()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = 0;
  }
  NetShutdown();
  NetCloseTransportLog();
  kx::Registry::Reset();
  std::filesystem::remove_all(g_dir);
  return status;
}
