/*
 * Brings up a broker and tone-fed clients, places calls between alice and bob, and measures what
 * each side showed and played. A test logs a user in with a tone, prepares its media, places the
 * call, then connects the sender and opens the receiver; the later steps need the state the
 * earlier ones left. Calls are driven by command lines to the client processes, and results come
 * back as JSON lines. Waits for words and media posts move on through a client's lines, while
 * picture counts look at the whole history. Sound is judged from the raw files in the clients'
 * folders.
 */
#include "tests/integration/media/media_call_fixture.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "morvelta/morvelta.h"
#include "tests/integration/media/tone_files.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/support/broker/users_file.h"

namespace kx::testing {
namespace {

// An event word carries the event's code in its low 16 bits and the state flags beside it, so the
// words below differ in flags, in code or in both.
constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
constexpr uint32_t kCreated = kIdle;  // the bare word after "ConferenceCreated"
constexpr uint32_t kInvited = kIdle | KXS_INVITED | KXE_CALL_STATE;
constexpr uint32_t kInvitedDirect = kIdle | KXS_INVITED | KXE_DIRECT_CALL;
constexpr uint32_t kInConference = kIdle | KXS_CONFERENCE | KXE_CALL_STATE;

// The callee probes for a direct path this long before a relayed invitation shows.
constexpr int kProbeMs = 7000;
constexpr int kPollMs = 50;
constexpr int kToneSeconds = 2;
constexpr double kToneVolume = 0.3;
constexpr int kFullVolume = 0xFFFF;
// A recording is measured from well after its sound began (the player settles) for long
// enough that sox's figures are steady.
constexpr int kHeardThreshold = 2000;
constexpr int kSettleMs = 1000;
constexpr int kMeasuredMs = 1500;
// For a 500 Hz tone this allows 10 Hz either way, for 800 Hz 16 Hz.
constexpr double kFrequencyTolerance = 0.02;
// 3 dB either way lets the heard RMS lie between about 0.71 and 1.41 times the spoken one.
constexpr double kRmsToleranceDb = 3.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
// The share of a sender's pictures, between the first and last one shown, that the receiver
// shows. The playout skips a picture that comes too late, as it should; a sanitizer build runs
// the codecs several times slower, so on a busy machine more come too late there.
constexpr double kArrivedShare = kSanitized ? 0.75 : 0.9;

// CallFaultTest lists the same three users for the broker it restarts; the two lists must agree,
// or a user known before the restart is unknown after it.
const std::vector<TestUser> kUsers =
    CallableTestUsers({{"alice", "Alice"}, {"bob", "Bob Brown"}, {"carol", "Carol"}}, 1009);

// Not every line of a client is a post, so the key is looked for first, and "kind" is read only
// once the post is known to be a media one.
bool IsMedia(const Json& line, int kind) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA && line["kind"] == kind;
}

}  // namespace

// The skip returns from here, so no broker is started and the test body does not run.
void MediaCallFixture::SetUp() {
  if (!SoxInstalled()) GTEST_SKIP() << "sox is not installed";
  ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers));
}

// The audio folder is the client's own, which keeps one client's microphone file and loudspeaker
// recording apart from another's.
std::vector<std::pair<std::string, std::string>> MediaCallFixture::ClientEnvironment(
    const std::string& name) const {
  return {{"MORVELTA_CAMERA", "synthetic"},
          {"MORVELTA_AUDIO", "virtual"},
          {"MORVELTA_AUDIO_DIR", ClientDir(name)}};
}

// The tone is written before the client starts, so the microphone file is already there whenever
// the client opens it.
void MediaCallFixture::LogInWithTone(const std::string& user, int hz) {
  std::filesystem::create_directories(ClientDir(user));
  // The virtual backend's default microphone reads "mic.in.raw" in its folder.
  ASSERT_TRUE(
      MakeTone(ClientDir(user) + "/mic.in.raw", kAudioRateHz, hz, kToneSeconds, kToneVolume));
  tone_hz_[user] = hz;
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
}

// Needs a logged-in user. Afterwards the sender runs with its devices but is on no stream until
// ConnectSender, which belongs after the call's media connected.
void MediaCallFixture::PrepareMedia(const std::string& user) {
  Run(user, "KXSetTrackCallBack @track");
  // The stored volume is what a start uses; the running one is set as well.
  Json flags = Run(user, "KXGetFlags")["out"]["flags"];
  // Stops before the flags are sent back; a reply without them could otherwise overwrite the
  // stored flags with an object holding only the volume.
  ASSERT_TRUE(flags.is_object());
  // Only this entry changes; the other flags go back as they were read.
  flags["RenderAudioVolume"] = kFullVolume;
  EXPECT_EQ(Run(user, "KXSetFlags " + flags.dump())["result"], 0);
  EXPECT_EQ(Run(user, "KXProcess 0 Receivers\\AudioPlayback\\SystemVolume " +
                          std::to_string(kFullVolume))["result"],
            0);
  EXPECT_EQ(Run(user, "KXGetFlags")["out"]["flags"]["RenderAudioVolume"], kFullVolume);
  // The receivers play on the device the program chose (the virtual backend's only one).
  EXPECT_EQ(Run(user, "KXProcess 0 Receivers\\PlaybackDevice \"speaker\"")["result"], 0);

  EXPECT_EQ(Run(user, "KXStartSender 320 240 8000")["result"], 0);
  // Nothing is sent until the program asks for both media.
  EXPECT_EQ(Run(user, "KXProcess 0 Sender\\EnabledDevices [1, 1]")["result"], 0);
  // The name "cam" given here is part of the paths used below, so the capture must be added before
  // its frame rate is set or its camera connected. The same holds for "mic".
  const Json camera = Run(user, std::string("KXProcess 2 Sender\\AddVideoCapture [\"cam\", ") +
                                    "\"@render:" + kSelfWindow + "\"]");
  EXPECT_EQ(camera["result"], 0);
  EXPECT_NE(camera["out"]["value"][1], "0x0") << "the preview did not open";
  EXPECT_EQ(Run(user, "KXProcess 0 Sender\\cam\\VideoCapture\\CameraFPS 30")["result"], 0);
  EXPECT_EQ(
      Run(user, "KXProcess 2 Sender\\cam\\VideoCapture\\Connect \"Test Camera\"")["out"]["value"],
      0);
  EXPECT_EQ(Run(user, "KXProcess 2 Sender\\AddAudioCapture \"mic\"")["result"], 0);
  EXPECT_EQ(Run(user, "KXProcess 2 Sender\\mic\\AudioCapture\\Connect \"mic\"")["out"]["value"], 0);
}

// Needs alice and bob logged in. The direct path is switched off before the call is placed and
// stays off on this broker afterwards.
void MediaCallFixture::PlaceRelayedCall() {
  ASSERT_TRUE(broker_->Do("conference-direct off"));
  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Call [0, \"bob-callid\", \"\"]")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kCreated));
  // With no direct path the invitation waits for the callee's probe to end.
  ASSERT_TRUE(WaitWord("bob", kInvited, kProbeMs + kArriveMs));
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  // Each client has its own cursor, so the order between alice and bob is free. For one client it
  // matters: a wait passes over the lines before its match, so the conference word is awaited
  // before the media post.
  ASSERT_TRUE(WaitWord("bob", kInConference));
  ASSERT_TRUE(WaitWord("alice", kInConference));
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
}

// Leaves the broker's direct switch as it finds it, so it must not follow PlaceRelayedCall on the
// same broker. The invitation comes with the direct-call code, and no time is allowed for a probe.
void MediaCallFixture::PlaceDirectCall() {
  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Call [0, \"bob-callid\", \"\"]")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kCreated));
  ASSERT_TRUE(WaitWord("bob", kInvitedDirect));
  // The callee's connect information is news for the caller; reading the other name clears
  // the flag for the words that follow.
  ASSERT_TRUE(WaitWord("alice", kIdle | KXS_PEERINFO | KXE_CALL_STATE));
  Run("alice", "KXGetOtherName");
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kInConference));
  ASSERT_TRUE(WaitWord("bob", kInConference));
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
}

void MediaCallFixture::ConnectSender(const std::string& user) {
  EXPECT_EQ(Run(user, "KXConnectSender @host 0")["result"], 0);
}

// For window "peer" and event 0 the argument is ["@render:peer", "@host", 0]. A malformed answer
// is recorded as a failure and gives an empty name, since a fatal assertion cannot be used in a
// function that returns a value.
std::string MediaCallFixture::OpenReceiver(const std::string& user, const std::string& window,
                                           int64_t event_id) {
  const Json reply = Run(user, "KXProcess 2 Receivers\\ConnectReceiver [\"@render:" + window +
                                   "\", \"@host\", " + std::to_string(event_id) + "]");
  EXPECT_EQ(reply["result"], 0) << reply;
  const Json& value = reply["out"]["value"];
  if (!value.is_array() || value.size() != 3 || !value[2].is_string()) {
    ADD_FAILURE() << "ConnectReceiver answered " << reply;
    return "";
  }
  EXPECT_NE(value[1], "0x0") << "the stream's video is off";
  return value[2].get<std::string>();
}

bool MediaCallFixture::WaitMedia(const std::string& user, int kind, int ms) {
  const bool came =
      p(user).WaitFor([kind](const Json& seen) { return IsMedia(seen, kind); }, ms).has_value();
  EXPECT_TRUE(came) << user << " media " << kind << "\n" << p(user).Log();
  return came;
}

// The condition is tried before the clock is looked at, so it runs at least once even with 0 ms,
// and once more after the last sleep. The wait can therefore overrun by a poll interval plus the
// time the condition takes.
bool MediaCallFixture::WaitUntil(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// Counts the pictures since the client started, not since the call of this method. To wait for new
// ones, callers add to the number already seen: with 60 shown, a count of 65 waits for five more.
bool MediaCallFixture::WaitPictures(const std::string& user, const std::string& window,
                                    size_t count, int ms) {
  const bool came =
      WaitUntil([&] { return PicturesIn(p(user).Lines(), window).size() >= count; }, ms);
  EXPECT_TRUE(came) << user << " window " << window << " showed "
                    << PicturesIn(p(user).Lines(), window).size() << " of " << count
                    << " pictures\n"
                    << p(user).Log();
  return came;
}

void MediaCallFixture::ExpectPicturesFrom(const std::string& sender, const std::string& receiver,
                                          const std::string& window) {
  SCOPED_TRACE(sender + " to " + receiver);
  const std::vector<PresentedPicture> received = PicturesIn(p(receiver).Lines(), window);
  const std::vector<PresentedPicture> sent = PicturesIn(p(sender).Lines(), kSelfWindow);
  // Fatal because the message below reads the first and last picture, which an empty list does not
  // have.
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(CountersIncrease(received));
  // At a share of 0.9, 50 pictures previewed within the received span need 45 of them to arrive.
  EXPECT_GE(ShareArrived(sent, received), kArrivedShare)
      << received.size() << " pictures from counter " << received.front().counter << " to "
      << received.back().counter;
}

void MediaCallFixture::ExpectToneHeard(const std::string& talker, const std::string& listener) {
  SCOPED_TRACE(talker + " heard by " + listener);
  const std::string recording = ClientDir(listener) + "/speaker.out.raw";
  const std::string part = ClientDir(listener) + "/heard.raw";
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Tried again at each poll while the recording grows; it takes 1000 ms of settling plus
        // 1500 ms to measure, which is 12000 samples at 8000 Hz.
        return CutHeardPart(recording, part, kAudioRateHz, kHeardThreshold, kSettleMs, kMeasuredMs);
      },
      kArriveMs))
      << "no " << kSettleMs + kMeasuredMs << " ms of sound in " << recording << " ("
      << (std::filesystem::exists(recording) ? std::filesystem::file_size(recording) : 0)
      << " bytes)\n"
      << p(listener).Log();
  // Both files go through the same measurement, so the sound heard is compared with what the
  // microphone file holds rather than with the nominal frequency.
  const auto spoken = MeasureTone(ClientDir(talker) + "/mic.in.raw", kAudioRateHz);
  const auto heard = MeasureTone(part, kAudioRateHz);
  ASSERT_TRUE(spoken && heard);
  EXPECT_NEAR(heard->frequency, spoken->frequency, kFrequencyTolerance * spoken->frequency);
  // Silence would make the logarithm below minus infinity, so it ends the check here.
  ASSERT_GT(heard->rms, 0);
  // A heard RMS of 0.8 times the spoken one gives about -1.9 dB and passes; half gives about -6 dB
  // and fails.
  EXPECT_NEAR(20 * std::log10(heard->rms / spoken->rms), 0.0, kRmsToleranceDb)
      << "RMS " << heard->rms << " against " << spoken->rms;
}

int64_t MediaCallFixture::ResidentKib(const std::string& user) {
  // If the process is gone the file does not open, the loop reads nothing and the answer is 0. A
  // caller that subtracts two readings must not take that 0 for a size.
  std::ifstream status("/proc/" + std::to_string(p(user).pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:     12345 kB"
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

}  // namespace kx::testing
