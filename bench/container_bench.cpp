// Message container serialise and deserialise (range coder) against zlib's deflate and inflate at
// level 1 on the same raw entry bytes, for a typical login body and a 64 KiB binary entry. The
// formats differ, so the ratio is a sanity figure, not a race.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"

namespace {

// The values travel through Arg() to state.range(0), which is int64_t, hence the underlying type.
enum Body : int64_t { kLoginBody = 0, kBinary64k = 1 };

// Builds the same entries on every call for a given body, so the four benchmarks work on equal
// input. Any value other than kLoginBody gives the binary body.
morvelta::MessageContainer MakeBody(int64_t which) {
  morvelta::MessageContainer body;
  if (which == kLoginBody) {
    body.AddString("Method", "Login");
    body.AddString("User", "alice.example");
    body.AddString("Password", "0c9669ec677a29edba9daea8a68227df");
    body.AddString("Server", "DEMO:1");
    body.AddString("Host", "127.0.0.1");
    body.AddInt("Port", 5050);
    body.AddInt("Version", 0x0203);
    body.AddInt("Build", 1187);
    body.AddBool("AutoLogin", true);
    body.AddInt("NetType", 2);
    body.AddInt("Status", 1);
    body.AddString("Language", "en");
    body.AddString("OsName", "Debian GNU/Linux 12 (bookworm)");
    body.AddString("Client", "Brisvane 0.1");
    body.AddInt("AudioCodec", 1);
    body.AddInt("VideoCodec", 3);
    body.AddBool("CanVideo", true);
    body.AddBool("CanRecord", false);
    body.AddUint64("Stamp", 0x0123456789ABCDEFull);
    const uint8_t caps[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    body.AddBinary("Caps", caps, sizeof caps);
  } else {
    // Skewed bytes, like picture or table data: compressible, but not trivially.
    std::mt19937 random(1);
    // The chance of a value v is 0.08 * 0.92^v, so small bytes dominate and the mean is 0.92 /
    // 0.08 = 11.5. That is about 5 bits of entropy per byte, so an ideal order-0 coder would need
    // roughly 40 KiB for the 64 KiB. Values above 255 are vanishingly rare and would wrap in the
    // cast.
    std::geometric_distribution<int> skewed(0.08);
    std::vector<uint8_t> data(64 * 1024);
    for (auto& b : data) b = static_cast<uint8_t>(skewed(random));
    body.AddBinary("Data", data.data(), data.size());
  }
  return body;
}

// Throughput is counted in raw bytes for both directions and both formats, so the rates compare
// directly even where the coded sizes differ.
void SetLabels(benchmark::State& state, size_t raw, size_t coded) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw));
  state.counters["raw_bytes"] = static_cast<double>(raw);
  state.counters["coded_bytes"] = static_cast<double>(coded);
}

void BM_ContainerSerialize(benchmark::State& state) {
  const morvelta::MessageContainer body = MakeBody(state.range(0));
  std::vector<uint8_t> wire;
  for (auto _ : state) {
    body.Serialize(wire);
    benchmark::DoNotOptimize(wire.data());
  }
  SetLabels(state, body.RawEntries().size(), wire.size());
}

// Serialising happens once, before the timed loop. The same container is filled again on each
// pass, so building a new one is not part of the figure.
void BM_ContainerDeserialize(benchmark::State& state) {
  const morvelta::MessageContainer body = MakeBody(state.range(0));
  std::vector<uint8_t> wire;
  body.Serialize(wire);
  morvelta::MessageContainer read;
  for (auto _ : state) {
    if (!read.Deserialize(wire)) state.SkipWithError("deserialise failed");
    benchmark::DoNotOptimize(read.RawEntries().data());
  }
  SetLabels(state, body.RawEntries().size(), wire.size());
}

// compressBound gives the worst-case size, so incompressible input still fits. compress2 replaces
// size with the bytes written, and the vector is cut to that. A failure returns an empty vector,
// which the inflate benchmark then reports, as no input cannot reach Z_STREAM_END.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) {
    out.clear();
  } else {
    out.resize(size);
  }
  return out;
}

// One stream reset per message, so that zlib's set-up of its tables (which compress2 would repeat
// every call) is not what is timed.
void BM_ZlibDeflateLevel1(benchmark::State& state) {
  const morvelta::MessageContainer body = MakeBody(state.range(0));
  // Copied into a non-const vector because next_in is by default a pointer to non-const bytes.
  std::vector<uint8_t> raw(body.RawEntries().begin(), body.RawEntries().end());
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(raw.size())));
  // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
  z_stream stream{};
  if (deflateInit(&stream, 1) != Z_OK) {
    state.SkipWithError("deflateInit failed");
    return;
  }
  size_t size = 0;
  for (auto _ : state) {
    deflateReset(&stream);
    // deflate advances these pointers and counts as it runs and the reset does not restore them,
    // so all four are set again for each message.
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // The output holds the worst case, so one Z_FINISH call takes all the input and ends the
    // stream; any other result is an error.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    // Capacity minus what is left: with 500 bytes of room and 180 unused, the message took 320.
    size = out.size() - stream.avail_out;
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&stream);
  SetLabels(state, raw.size(), size);
}

void BM_ZlibInflate(benchmark::State& state) {
  const morvelta::MessageContainer body = MakeBody(state.range(0));
  const std::vector<uint8_t> raw(body.RawEntries().begin(), body.RawEntries().end());
  std::vector<uint8_t> packed = Deflate(raw);
  // Exactly the raw size is enough: the stream's trailer needs no output space.
  std::vector<uint8_t> out(raw.size());
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    state.SkipWithError("inflateInit failed");
    return;
  }
  for (auto _ : state) {
    inflateReset(&stream);
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END also means that zlib's checksum over the output matched, so a corrupted result
    // would not be timed as a success.
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&stream);
  SetLabels(state, raw.size(), packed.size());
}

// Each benchmark runs once per body and shows the enum value in its name, as body:0 for the login
// and body:1 for the binary entry.
BENCHMARK(BM_ContainerSerialize)->ArgName("body")->Arg(kLoginBody)->Arg(kBinary64k);
BENCHMARK(BM_ContainerDeserialize)->ArgName("body")->Arg(kLoginBody)->Arg(kBinary64k);
BENCHMARK(BM_ZlibDeflateLevel1)->ArgName("body")->Arg(kLoginBody)->Arg(kBinary64k);
BENCHMARK(BM_ZlibInflate)->ArgName("body")->Arg(kLoginBody)->Arg(kBinary64k);

}  // namespace

BENCHMARK_MAIN();
