// A measured call: alice and bob, two kxclient processes of this tree logged in at kxbroker on
// loopback, in a private one-to-one call through the broker's stream relay (not low-rate),
// each sending the synthetic camera at 640x480 (with a 640x480 preview) and sound from a file
// of tone bursts, each showing the other's pictures and playing the other's sound, with
// "VideoQuality" and the receive bandwidth at 2048 kbit/s. It prints a timeline of every 10 s
// (CPU shares, pictures per second, send rates: where the rate control settles) and, over the
// counted time (the call's first seconds, while the rate control climbs, left out):
//   - each side's CPU share: user and system time of its process over wall time;
//   - capture to present of the other side's pictures (and of the own preview), p50 and p95,
//     from the render lines' block codes (both processes share the monotonic clock);
//   - mouth to ear, p50 and p95: each burst's time in one side's input file (the virtual
//     device tells when its sample 0 was taken) against its onset in the other side's
//     output file (which tells when its first sample was heard).
// Measured and reported, not judged: the exit status says only whether the call ran.
//
//   call_measure [--seconds N] [--settle S] [--keep]
//
// N: the call's length once connected (60); S: the seconds not counted (20). --keep copies
// the run's folder (stores, logs, each process's lines, audio files) and prints where.

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_kxclient.h"
#include "bench/call_measure_analysis.h"
#include "morvelta/morvelta.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"

namespace {

using kx::bench::CodeOf;
using kx::bench::IsMediaConnected;
using kx::bench::IsMediaReport;
using kx::bench::IsWordPost;
using kx::bench::kKxclientWaitMs;
using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::WordOf;

constexpr char kBrokerName[] = "MEAS:1";
constexpr int kExitMs = 20000;
// Without a direct path the callee's invitation waits for its probe of one.
constexpr int kProbeMs = 7000;
constexpr int kBandwidthKbps = 2048;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCameraFps = 30;
constexpr uint32_t kAudioRateHz = 8000;
// Each side's input file: one burst of kBurstMs at its own offset in every kLoopMs, so that
// the two sides' bursts are told apart and a burst is matched to the last one sent (mouth to
// ear must stay below kLoopMs).
constexpr int kLoopMs = 2000;
constexpr int kBurstMs = 50;
constexpr double kQuietBeforeOnsetMs = 500;
// The timeline's step.
constexpr int kSliceSeconds = 10;

const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"alice", "Alice"}, {"bob", "Bob"}}, 1009);

struct Side {
  std::string user;
  int burst_offset_ms = 0;
  std::string dir;
  std::string audio_dir;
  std::unique_ptr<KxclientProcess> process;
  pid_t pid = -1;
};

double MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool Fail(const std::string& why, const Side* side = nullptr) {
  std::fprintf(stderr, "call_measure: %s\n", why.c_str());
  if (side != nullptr && side->process) {
    std::fprintf(stderr, "%s:\n%s\n", side->user.c_str(), side->process->Log().c_str());
  }
  return false;
}

std::optional<Json> Run(Side& side, const std::string& line) {
  return kx::bench::Run(*side.process, line);
}

// The command must answer `result`.
bool Expect(Side& side, const std::string& line, const Json& result = 0) {
  const auto reply = Run(side, line);
  if (!reply || !reply->contains("result") || (*reply)["result"] != result) {
    return Fail(side.user + ": " + line + " answered " + (reply ? reply->dump() : "nothing"),
                &side);
  }
  return true;
}

// Sound of bursts at a fixed place of every loop, made with sox.
bool WriteBurstFile(const Side& side) {
  const double before_s = side.burst_offset_ms / 1000.0;
  const double after_s = (kLoopMs - side.burst_offset_ms - kBurstMs) / 1000.0;
  const std::string command =
      "sox -n -r " + std::to_string(kAudioRateHz) + " -b 16 -c 1 -e signed-integer -t raw '" +
      side.audio_dir + "/mic.in.raw' synth " + std::to_string(kBurstMs / 1000.0) +
      " sine 1000 vol 0.5 pad " + std::to_string(before_s) + " " + std::to_string(after_s);
  return std::system(command.c_str()) == 0 ? true : Fail("sox could not make the bursts");
}

bool StartSide(Side& side, const std::string& root, const kx::testing::TestBroker& broker) {
  side.dir = root + "/" + side.user;
  side.audio_dir = side.dir + "/audio";
  std::filesystem::create_directories(side.audio_dir);
  if (!WriteBurstFile(side)) return false;
  kx::bench::KxclientSetUp set_up;
  set_up.environment = {{"MORVELTA_CAMERA", "synthetic"},
                        {"MORVELTA_AUDIO", "virtual"},
                        {"MORVELTA_AUDIO_DIR", side.audio_dir}};
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string bandwidth = std::to_string(kBandwidthKbps);
  // Each line with the answer it must give, before the broker is known.
  set_up.before_server = {
      {"KXProcess 0 Protocol\\InputBandwidth " + bandwidth, 0},
      {"KXProcess 0 Sender\\VideoQuality " + bandwidth, 0},
      {"KXStartSender " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
           std::to_string(kAudioRateHz),
       0},
      {"KXProcess 0 Sender\\EnabledDevices [true, true]", 0},
      {"KXProcess 0 Receivers\\PlaybackDevice \"speaker\"", 0},
      {"KXProcess 2 Sender\\AddVideoCapture [\"cam\", \"@render:self:" + size + "\"]", 0},
      // The camera's own rate (15 unless set); the rate control takes what it needs of it.
      {"KXProcess 0 Sender\\cam\\VideoCapture\\CameraFPS " + std::to_string(kCameraFps), 0},
      {"KXProcess 2 Sender\\cam\\VideoCapture\\Connect \"Test Camera\"", 0},
      {"KXProcess 2 Sender\\AddAudioCapture \"mic\"", 0},
      {"KXProcess 2 Sender\\mic\\AudioCapture\\Connect \"mic\"", 0},
  };
  std::string error;
  side.process = kx::bench::StartLoggedIn(KXCLIENT_PROGRAM, root, broker, kBrokerName, side.user,
                                          &error, set_up);
  if (!side.process) return Fail(error);
  // The program runs with the environment it was given.
  side.pid = kx::bench::FindChildWithEnvironment("MORVELTA_HKCU_DB=" + side.dir + "/hkcu.sqlite");
  return side.pid > 0 ? true : Fail(side.user + ": its process was not found");
}

bool PlaceCall(Side& alice, Side& bob) {
  if (!Expect(alice, "KXProcess 2 Protocol\\Call [0, \"bob-callid\", \"\"]")) return false;
  const auto invited = bob.process->WaitFor(
      [](const Json& line) {
        return IsWordPost(line) && (WordOf(line) & KXS_INVITED) != 0 &&
               (CodeOf(line) == KXE_DIRECT_CALL || CodeOf(line) == KXE_CALL_STATE);
      },
      kProbeMs + kKxclientWaitMs);
  if (!invited) return Fail("bob was not invited", &bob);
  if (!Expect(bob, "KXAcceptProtocolConnect")) return false;
  for (Side* side : {&alice, &bob}) {
    const auto media = side->process->WaitFor(IsMediaReport, kKxclientWaitMs);
    if (!IsMediaConnected(media)) {
      return Fail(side->user + ": the call's media did not connect", side);
    }
  }
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (Side* side : {&alice, &bob}) {
    if (!Expect(*side, "KXConnectSender @host 0") ||
        !Expect(*side, "KXProcess 2 Receivers\\ConnectReceiver [\"@render:peer:" + size +
                           "\", \"@host\", 0]")) {
      return false;
    }
  }
  // What each side sends: the negotiated format and [audio, video] allowed.
  for (Side* side : {&alice, &bob}) {
    const auto format = Run(*side, "KXProcess 1 Sender\\Format");
    const auto allowed = Run(*side, "KXProcess 1 Sender\\EnabledDevices");
    std::printf(
        "%s sends format %s, [audio, video] allowed %s\n", side->user.c_str(),
        format && format->contains("out") ? (*format)["out"]["value"].dump().c_str() : "-",
        allowed && allowed->contains("out") ? (*allowed)["out"]["value"].dump().c_str() : "-");
  }
  return true;
}

bool InWindow(uint32_t ms, double from_ms, double to_ms) {
  // The render lines carry the monotonic clock's low 32 bits.
  const auto from = static_cast<uint32_t>(static_cast<int64_t>(from_ms));
  const auto to = static_cast<uint32_t>(static_cast<int64_t>(to_ms));
  return static_cast<int32_t>(ms - from) >= 0 && static_cast<int32_t>(to - ms) >= 0;
}

std::string Ms(std::optional<double> value) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", *value);
  return text;
}

struct VideoSeen {
  size_t presented = 0;
  std::vector<double> latencies_ms;  // of the pictures whose code was read
};

// The pictures `side` presented in `window` between the two times.
VideoSeen PicturesIn(const std::vector<Json>& lines, const std::string& window, double from_ms,
                     double to_ms) {
  VideoSeen seen;
  for (const Json& line : lines) {
    if (!line.contains("render") || line["render"] != window) continue;
    if (!InWindow(line["present_ms"].get<uint32_t>(), from_ms, to_ms)) continue;
    ++seen.presented;
    if (line["code"] == true) seen.latencies_ms.push_back(line["latency_ms"].get<double>());
  }
  return seen;
}

void ReportVideo(const Side& side, const std::string& window, const std::string& what,
                 double from_ms, double to_ms) {
  const VideoSeen seen = PicturesIn(side.process->Lines(), window, from_ms, to_ms);
  const double seconds = (to_ms - from_ms) / 1000.0;
  std::printf("%-22s %5.1f pictures/s, capture to present p50 %s, p95 %s (%zu read of %zu)\n",
              what.c_str(), static_cast<double>(seen.presented) / seconds,
              Ms(kx::bench::Percentile(seen.latencies_ms, 50)).c_str(),
              Ms(kx::bench::Percentile(seen.latencies_ms, 95)).c_str(), seen.latencies_ms.size(),
              seen.presented);
}

// Mouth to ear from `from`'s input file to `to`'s output file, within the counted time.
std::vector<double> MouthToEar(const Side& from, const Side& to, double from_ms, double to_ms) {
  std::vector<double> delays;
  const auto sample_zero = kx::bench::ReadNumberFile(from.audio_dir + "/mic.in.time");
  const auto heard_start = kx::bench::ReadNumberFile(to.audio_dir + "/speaker.out.time");
  if (!sample_zero || !heard_start) {
    Fail("no timing file from " + from.user + "'s input or " + to.user + "'s output");
    return delays;
  }
  const std::vector<int16_t> heard = kx::bench::ReadRawSamples(to.audio_dir + "/speaker.out.raw");
  const double first_burst_ms = *sample_zero + from.burst_offset_ms;
  for (double onset : kx::bench::BurstOnsetsMs(heard, kAudioRateHz, kQuietBeforeOnsetMs)) {
    const double at = *heard_start + onset;
    if (at < from_ms || at > to_ms) continue;
    // The last burst sent before it was heard.
    double delay = std::fmod(at - first_burst_ms, kLoopMs);
    if (delay < 0) delay += kLoopMs;
    delays.push_back(delay);
  }
  return delays;
}

void ReportAudio(const Side& from, const Side& to, double from_ms, double to_ms) {
  const std::vector<double> delays = MouthToEar(from, to, from_ms, to_ms);
  const std::string what = "audio " + from.user + ">" + to.user;
  std::printf("%-22s mouth to ear p50 %s, p95 %s (%zu bursts heard, one sent every %d ms)\n",
              what.c_str(), Ms(kx::bench::Percentile(delays, 50)).c_str(),
              Ms(kx::bench::Percentile(delays, 95)).c_str(), delays.size(), kLoopMs);
}

struct Options {
  int seconds = 60;
  int settle_seconds = 20;
  bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--seconds" || arg == "--settle") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      (arg == "--seconds" ? options->seconds : options->settle_seconds) = value;
    } else if (arg == "--keep") {
      options->keep = true;
    } else {
      return false;
    }
  }
  return options->seconds > 0 && options->settle_seconds >= 0 &&
         options->settle_seconds < options->seconds;
}

// The machine's one-minute load average: other work on the machine shows in the times.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one_minute;
  return in >> one_minute ? one_minute : "-";
}

// Both sides' CPU time and send rates at one moment.
struct Sample {
  double ms = 0;
  double cpu_s[2] = {-1, -1};
  int64_t sent_bytes_per_s[2] = {-1, -1};
};

Sample TakeSample(Side& alice, Side& bob) {
  Sample sample;
  sample.ms = MonotonicMs();
  Side* sides[2] = {&alice, &bob};
  for (int i = 0; i < 2; ++i) {
    sample.cpu_s[i] = kx::bench::ProcessCpuSeconds(sides[i]->pid).value_or(-1);
    const auto traffic = Run(*sides[i], "KXGetTraffic");
    if (traffic && traffic->contains("out") && (*traffic)["out"]["sent"].is_number()) {
      sample.sent_bytes_per_s[i] = (*traffic)["out"]["sent"].get<int64_t>();
    }
  }
  return sample;
}

std::string CpuShare(const Sample& from, const Sample& to, int side) {
  if (from.cpu_s[side] < 0 || to.cpu_s[side] < 0 || to.ms <= from.ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * (to.cpu_s[side] - from.cpu_s[side]) / ((to.ms - from.ms) / 1000.0));
  return text;
}

// Every kSliceSeconds of the call, to show when the rate control settled.
void PrintTimeline(const std::vector<Sample>& samples, const Side& alice, const Side& bob) {
  const std::vector<Json> alice_lines = alice.process->Lines();
  const std::vector<Json> bob_lines = bob.process->Lines();
  std::printf("%9s %10s %10s %16s %16s %17s\n", "seconds", "cpu alice", "cpu bob",
              "alice>bob pic/s", "bob>alice pic/s", "sent B/s a / b");
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample& from = samples[i - 1];
    const Sample& to = samples[i];
    const double seconds = (to.ms - from.ms) / 1000.0;
    const auto rate = [&](const std::vector<Json>& lines) {
      return static_cast<double>(PicturesIn(lines, "peer", from.ms, to.ms).presented) / seconds;
    };
    char span[32];
    std::snprintf(span, sizeof span, "%.0f-%.0f", (from.ms - samples[0].ms) / 1000.0,
                  (to.ms - samples[0].ms) / 1000.0);
    std::printf("%9s %10s %10s %16.1f %16.1f %8lld / %lld\n", span, CpuShare(from, to, 0).c_str(),
                CpuShare(from, to, 1).c_str(), rate(bob_lines), rate(alice_lines),
                static_cast<long long>(to.sent_bytes_per_s[0]),
                static_cast<long long>(to.sent_bytes_per_s[1]));
  }
}

// Runs the call and prints the measurements; false when the call did not run.
bool Measure(const Options& options, const std::string& root, kx::testing::TestBroker& broker,
             Side& alice, Side& bob) {
  if (!StartSide(alice, root, broker) || !StartSide(bob, root, broker) || !PlaceCall(alice, bob)) {
    return false;
  }
  // Samples every kSliceSeconds and where counting starts.
  std::vector<int> marks;
  for (int at = 0; at < options.seconds; at += kSliceSeconds) marks.push_back(at);
  marks.push_back(options.settle_seconds);
  marks.push_back(options.seconds);
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  const double connected_ms = MonotonicMs();
  const std::string load_before = LoadAverage();
  std::vector<Sample> samples;
  size_t settled = 0;
  for (int mark : marks) {
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(connected_ms + 1000.0 * mark - MonotonicMs()));
    if (mark == options.settle_seconds) settled = samples.size();
    samples.push_back(TakeSample(alice, bob));
  }
  Expect(alice, "KXHangupProtocolConnect 0");
  // The files are complete once the processes have ended.
  for (Side* side : {&alice, &bob}) {
    if (side->process->Finish(kExitMs) != 0) Fail(side->user + " did not end cleanly", side);
  }

  std::printf(
      "call_measure: %dx%d synthetic camera at %d fps, sound in %d ms bursts, private relayed "
      "call at %d kbit/s; %d s connected, the first %d s not counted; machine load %s -> %s\n",
      kWidth, kHeight, kCameraFps, kBurstMs, kBandwidthKbps, options.seconds,
      options.settle_seconds, load_before.c_str(), LoadAverage().c_str());
  PrintTimeline(samples, alice, bob);
  const Sample& first = samples[settled];
  const Sample& last = samples.back();
  for (int i = 0; i < 2; ++i) {
    std::printf("cpu %-18s %6s of one core (goal at most 15%%)\n",
                (i == 0 ? alice : bob).user.c_str(), CpuShare(first, last, i).c_str());
  }
  ReportVideo(bob, "peer", "video alice>bob", first.ms, last.ms);
  ReportVideo(alice, "peer", "video bob>alice", first.ms, last.ms);
  ReportVideo(alice, "self", "preview alice", first.ms, last.ms);
  ReportVideo(bob, "self", "preview bob", first.ms, last.ms);
  ReportAudio(alice, bob, first.ms, last.ms);
  ReportAudio(bob, alice, first.ms, last.ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: call_measure [--seconds N] [--settle S] [--keep]\n");
    return 2;
  }
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "call_measure: sox is not installed\n");
    return 1;
  }
  kx::testing::TempDir temp("kx-call-measure");
  if (temp.path().empty()) return 1;

  std::string error;
  auto broker = kx::bench::StartBenchBroker(kBrokerName, temp.path(), kUsers, &error);
  if (!broker) {
    std::fprintf(stderr, "call_measure: %s\n", error.c_str());
    return 1;
  }
  Side alice;
  alice.user = "alice";
  Side bob;
  bob.user = "bob";
  bob.burst_offset_ms = kLoopMs / 2;
  bool measured =
      broker->Do("conference-direct off") && Measure(options, temp.path(), *broker, alice, bob);
  for (Side* side : {&alice, &bob}) {
    if (side->process && side->process->running() && side->process->Finish(kExitMs) != 0) {
      measured = false;
    }
  }
  if (!broker->Stop()) measured = false;
  if (options.keep) {
    for (Side* side : {&alice, &bob}) {
      if (!side->process) continue;
      std::ofstream lines(side->dir + "/kxclient.lines");
      for (const Json& line : side->process->Lines()) lines << line.dump() << "\n";
    }
    // The folder goes with TempDir; a copy stays.
    const std::string kept = std::filesystem::temp_directory_path() / "kx-call-measure-kept";
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
    std::filesystem::copy(temp.path(), kept, std::filesystem::copy_options::recursive, ignored);
    std::printf("call_measure: the run's files are in %s\n", kept.c_str());
  }
  return measured ? 0 : 1;
}
