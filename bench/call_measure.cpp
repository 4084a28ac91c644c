// A measured call: alice and bob, two kxclient processes of this tree logged in at kxbroker on
// loopback, in a private one-to-one call through the broker's stream relay (not low-rate),
// each sending the synthetic camera at 640x480 (with a 640x480 preview) and sound from a file
// of tone bursts, each showing the other's pictures and playing the other's sound, with
// "VideoQuality" and the receive bandwidth at 2048 kbit/s. It prints a timeline of every 10 s
// (CPU shares, pictures per second, send rates: where the rate control settles) and, over the
// counted time (the call's first seconds, while the rate control climbs, left out):
//   - each side's CPU share: user and system time of its process over wall time, split into
//     the engine's work for a user and what only the measurement adds: kxclient reading each
//     picture's block code (timed by kxclient per picture), kxclient writing its lines and
//     taking this program's queries (its writer and command threads), the virtual sound
//     devices standing in for a sound card (their thread), the synthetic camera drawing its
//     frames and the renderer drawing the preview (both timed here per picture at the call's
//     size); the engine's threads are listed by name;
//   - capture to present of the other side's pictures (and of the own preview), p50 and p95,
//     from the render lines' block codes (both processes share the monotonic clock);
//   - mouth to ear, p50 and p95: each burst's time in one side's input file (the virtual
//     device tells when its sample 0 was taken) against its onset in the other side's
//     output file (which tells when its first sample was heard).
// Measured and reported, not judged: the exit status says only whether the call ran.
//
//   call_measure [--seconds N] [--settle S] [--keep]
//
// N: the call's length once connected (150); S: the seconds not counted (100: the rate control
// takes about 90 s to bring the pictures per second up to the camera's 30, and the shares are
// those of the rate the call settles at). --keep copies the run's folder (stores, logs, each
// process's lines, audio files) and prints where.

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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_kxclient.h"
#include "bench/call_measure_analysis.h"
#include "bench/call_measure_costs.h"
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
  int seconds = 150;
  int settle_seconds = 100;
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

// Both sides' CPU time (the process's and each thread's) and send rates at one moment.
struct Sample {
  double ms = 0;
  double cpu_s[2] = {-1, -1};
  std::map<pid_t, kx::bench::ThreadCpu> threads[2];
  int64_t sent_bytes_per_s[2] = {-1, -1};
};

Sample TakeSample(Side& alice, Side& bob) {
  Sample sample;
  sample.ms = MonotonicMs();
  Side* sides[2] = {&alice, &bob};
  for (int i = 0; i < 2; ++i) {
    sample.cpu_s[i] = kx::bench::ProcessCpuSeconds(sides[i]->pid).value_or(-1);
    sample.threads[i] = kx::bench::ThreadCpuTimes(sides[i]->pid);
    const auto traffic = Run(*sides[i], "KXGetTraffic");
    if (traffic && traffic->contains("out") && (*traffic)["out"]["sent"].is_number()) {
      sample.sent_bytes_per_s[i] = (*traffic)["out"]["sent"].get<int64_t>();
    }
  }
  return sample;
}

// Thread names the engine and the measurement's programs give their threads.
constexpr char kSoundDevicesThread[] = "kx-sound-pump";
constexpr char kOutputThread[] = "kxc-output";
constexpr const char* kEngineThreads[] = {"kx-encoder", "kx-send", "kx-receive", "kx-playout",
                                          "kx-capture"};

bool IsEngineThread(const std::string& name) {
  return std::find(std::begin(kEngineThreads), std::end(kEngineThreads), name) !=
         std::end(kEngineThreads);
}

// One side's CPU time between two samples, as shares of one core (percent).
struct CpuSplit {
  double total = -1;
  // What only the measurement adds.
  double reading = 0;        // kxclient reading each presented picture's code
  double lines = 0;          // kxclient writing its lines
  double commands = 0;       // kxclient taking this program's queries
  double sound_devices = 0;  // the virtual sound devices (a sound card's stand-in)
  double camera = 0;         // the synthetic camera drawing its frames
  double preview = 0;        // the renderer drawing the preview
  // The engine's named threads as they ran (the measurement's in-thread parts included).
  std::map<std::string, double> engine_threads;

  double measurement() const {
    return reading + lines + commands + sound_devices + camera + preview;
  }
  double engine() const { return total - measurement(); }
};

CpuSplit SplitCpu(const Sample& from, const Sample& to, int side, const Side& owner,
                  const std::vector<Json>& lines, const kx::bench::MeasurementCosts& costs) {
  CpuSplit split;
  const double seconds = (to.ms - from.ms) / 1000.0;
  if (from.cpu_s[side] < 0 || to.cpu_s[side] < 0 || seconds <= 0) return split;
  const auto share = [&](double cpu_seconds) { return 100.0 * cpu_seconds / seconds; };
  split.total = share(to.cpu_s[side] - from.cpu_s[side]);
  for (const auto& [tid, now] : to.threads[side]) {
    const auto before = from.threads[side].find(tid);
    if (before == from.threads[side].end() || before->second.name != now.name) continue;
    const double used = share(now.seconds - before->second.seconds);
    if (tid == owner.pid) {
      split.commands += used;
    } else if (now.name == kOutputThread) {
      split.lines += used;
    } else if (now.name == kSoundDevicesThread) {
      split.sound_devices += used;
    } else if (IsEngineThread(now.name)) {
      split.engine_threads[now.name] += used;
    }
  }
  double reading_us = 0;
  size_t previews = 0;
  for (const Json& line : lines) {
    if (!line.contains("render") || !InWindow(line["present_ms"].get<uint32_t>(), from.ms, to.ms)) {
      continue;
    }
    if (line.contains("read_cpu_us")) reading_us += line["read_cpu_us"].get<double>();
    if (line["render"] == "self") ++previews;
  }
  split.reading = share(reading_us / 1e6);
  split.camera = share(costs.camera_draw_ms * kCameraFps * seconds / 1000.0);
  split.preview = share(costs.preview_draw_ms * static_cast<double>(previews) / 1000.0);
  return split;
}

std::string Percent(double value) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

std::string CpuShare(const Sample& from, const Sample& to, int side) {
  if (from.cpu_s[side] < 0 || to.cpu_s[side] < 0 || to.ms <= from.ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * (to.cpu_s[side] - from.cpu_s[side]) / ((to.ms - from.ms) / 1000.0));
  return text;
}

// Every kSliceSeconds of the call, to show when the rate control settled.
void PrintTimeline(const std::vector<Sample>& samples, const Side& alice, const Side& bob,
                   const kx::bench::MeasurementCosts& costs) {
  const std::vector<Json> alice_lines = alice.process->Lines();
  const std::vector<Json> bob_lines = bob.process->Lines();
  std::printf("%9s %10s %10s %12s %12s %16s %16s %17s\n", "seconds", "cpu alice", "cpu bob",
              "engine alice", "engine bob", "alice>bob pic/s", "bob>alice pic/s", "sent B/s a / b");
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
    const CpuSplit alice_split = SplitCpu(from, to, 0, alice, alice_lines, costs);
    const CpuSplit bob_split = SplitCpu(from, to, 1, bob, bob_lines, costs);
    std::printf("%9s %10s %10s %12s %12s %16.1f %16.1f %8lld / %lld\n", span,
                CpuShare(from, to, 0).c_str(), CpuShare(from, to, 1).c_str(),
                Percent(alice_split.total < 0 ? -1 : alice_split.engine()).c_str(),
                Percent(bob_split.total < 0 ? -1 : bob_split.engine()).c_str(), rate(bob_lines),
                rate(alice_lines), static_cast<long long>(to.sent_bytes_per_s[0]),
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
  // Timed once both clients have ended, so that the call does not share the machine with it.
  const kx::bench::MeasurementCosts costs = kx::bench::TimeMeasurementCosts(kWidth, kHeight);
  PrintTimeline(samples, alice, bob, costs);
  const Sample& first = samples[settled];
  const Sample& last = samples.back();
  std::printf(
      "measurement's own parts timed here per picture: camera frame %.3f ms, preview "
      "draw %.3f ms\n",
      costs.camera_draw_ms, costs.preview_draw_ms);
  for (int i = 0; i < 2; ++i) {
    const Side& side = i == 0 ? alice : bob;
    const CpuSplit split = SplitCpu(first, last, i, side, side.process->Lines(), costs);
    std::printf("cpu %-18s %6s of one core: engine %s (goal at most 15%%), measurement %s\n",
                side.user.c_str(), Percent(split.total).c_str(),
                Percent(split.total < 0 ? -1 : split.engine()).c_str(),
                Percent(split.measurement()).c_str());
    std::printf(
        "    measurement: reading pictures %s, writing lines %s, queries %s, virtual "
        "sound devices %s, camera drawing %s, preview draw %s\n",
        Percent(split.reading).c_str(), Percent(split.lines).c_str(),
        Percent(split.commands).c_str(), Percent(split.sound_devices).c_str(),
        Percent(split.camera).c_str(), Percent(split.preview).c_str());
    std::string threads;
    double named = 0;
    for (const auto& [name, used] : split.engine_threads) {
      threads += " " + name + " " + Percent(used) + ",";
      named += used;
    }
    std::printf(
        "    engine threads (the reading and the preview included):%s the others %s\n",
        threads.c_str(),
        Percent(split.total - named - split.lines - split.commands - split.sound_devices).c_str());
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
