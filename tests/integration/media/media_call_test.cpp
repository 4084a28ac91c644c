// Calls with media flowing between kxclient processes through kxbroker on loopback: each side
// sends the synthetic camera and a tone from its virtual microphone, and opens the other's
// stream into a render window and its loudspeaker. A call through the relay, the relay
// closing a stream and dropping video pieces, the relay frozen for a while, a call on a direct
// path, and a group conference of three.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvelta/morvelta.h"
#include "tests/integration/media/media_call_fixture.h"
#include "tests/integration/media/media_lines.h"

namespace morvelta {
namespace {

using kx::testing::Json;
using kx::testing::TapCounts;

// Enough pictures for the share of frames that arrived to mean something: a few seconds of
// the camera once the rate control has let the frame rate up.
constexpr size_t kPictures = 45;
constexpr int kAliceHz = 500;
constexpr int kBobHz = 800;
constexpr int kCarolHz = 650;
// Drops the relay makes on each sender's stream before the switch goes off again.
constexpr size_t kDropsEach = 2;
// Long enough for a few drops at the lowest rates the rate control starts from.
constexpr int kDropsMs = 40000;
// Pictures each member of a group sees from each other one.
constexpr size_t kGroupPictures = 15;

// The relay frozen this long in the middle of a call; pictures are live again (each shown
// less than kLiveLatencyMs after its capture) kLiveAgainMs after it goes on, and stay so for
// the kWatchedMs watched, at least kLivePictures of them. The freeze stays well inside the
// streams' 20 s time-out: one that reaches it ends the streams instead.
constexpr auto kFreeze = std::chrono::seconds(15);
constexpr int32_t kLiveAgainMs = 5000;
constexpr int32_t kWatchedMs = 3000;
constexpr uint32_t kLiveLatencyMs = 1000;
constexpr size_t kLivePictures = 10;
// What a receiving client may keep beyond its memory before the freeze: the pictures that
// waited in the buffers are dropped, not decoded into the playout. Under a sanitizer the
// clients' memory is the sanitizer's (freed blocks wait in its quarantine): not checked.
constexpr int64_t kStallGrowthKib = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryChecked = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryChecked = false;
#else
constexpr bool kMemoryChecked = true;
#endif
#else
constexpr bool kMemoryChecked = true;
#endif

// The clock the kxclient processes stamp their lines with.
uint32_t SharedClockMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// How far `at` lies after `from` on the shared 32-bit millisecond clock.
int32_t MsAfter(uint32_t from, uint32_t at) { return static_cast<int32_t>(at - from); }

uint32_t Median(std::vector<uint32_t> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Stops a process for its lifetime, and lets it go on whatever happens meanwhile.
class FrozenProcess {
 public:
  explicit FrozenProcess(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~FrozenProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  FrozenProcess(const FrozenProcess&) = delete;
  FrozenProcess& operator=(const FrozenProcess&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

bool IsStreamEnded(const Json& line) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA && line["kind"] == KXM_STREAM_ENDED;
}

// One line of the relay's "stream-events": the sending user and what happened.
struct StreamEvent {
  std::string own;
  std::string what;
};

std::vector<StreamEvent> ParseStreamEvents(const std::vector<std::string>& lines) {
  std::vector<StreamEvent> events;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    StreamEvent event;
    for (std::string word; words >> word;) {
      if (word.rfind("own=", 0) == 0) event.own = word.substr(4);
      if (word.rfind("what=", 0) == 0) event.what = word.substr(5);
    }
    events.push_back(event);
  }
  return events;
}

// The drops (by index) not yet followed by a key request from another user and, after that, a
// key frame from the user whose piece was dropped.
std::vector<size_t> UnansweredDrops(const std::vector<StreamEvent>& events) {
  std::vector<size_t> unanswered;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].what != "drop") continue;
    bool requested = false;
    bool answered = false;
    for (size_t j = i + 1; j < events.size() && !answered; ++j) {
      if (!requested) {
        requested = events[j].what == "key-request" && events[j].own != events[i].own;
      } else {
        answered = events[j].what == "key-frame" && events[j].own == events[i].own;
      }
    }
    if (!answered) unanswered.push_back(i);
  }
  return unanswered;
}

std::string Describe(const std::vector<StreamEvent>& events) {
  std::string text;
  for (const StreamEvent& event : events) text += event.own + ":" + event.what + " ";
  return text;
}

class MediaCallTest : public kx::testing::MediaCallFixture {
 protected:
  // alice and bob logged in, each sender running with camera and microphone.
  void LogInBoth() {
    ASSERT_NO_FATAL_FAILURE(LogInWithTone("alice", kAliceHz));
    ASSERT_NO_FATAL_FAILURE(LogInWithTone("bob", kBobHz));
    for (const char* user : {"alice", "bob"}) ASSERT_NO_FATAL_FAILURE(PrepareMedia(user));
  }

  // Both senders connected to the call, each side's receiver open on the other's stream.
  void ConnectBoth() {
    for (const char* user : {"alice", "bob"}) ConnectSender(user);
    EXPECT_EQ(OpenReceiver("alice", kPeerWindow, 0), "bob");
    EXPECT_EQ(OpenReceiver("bob", kPeerWindow, 0), "alice");
  }

  // Pictures both ways, each side's sound at the other, and the tap on both streams.
  void ExpectMediaBothWays() {
    ASSERT_TRUE(WaitPictures("alice", kPeerWindow, kPictures));
    ASSERT_TRUE(WaitPictures("bob", kPeerWindow, kPictures));
    ExpectPicturesFrom("alice", "bob", kPeerWindow);
    ExpectPicturesFrom("bob", "alice", kPeerWindow);
    ExpectToneHeard("alice", "bob");
    ExpectToneHeard("bob", "alice");
    for (const auto& [user, peer] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
      SCOPED_TRACE(user);
      const auto tap = TapCounts(p(user).Lines());
      const std::string stream = std::string(peer) + ">";
      for (const int track : {1, 2}) {
        EXPECT_GT(tap.count({"Sender", track}), 0u) << "track " << track;
        EXPECT_GT(tap.count({stream, track}), 0u) << "track " << track;
      }
    }
  }
};

TEST_F(MediaCallTest, ARelayedCallCarriesPicturesAndSoundBothWays) {
  ASSERT_NO_FATAL_FAILURE(LogInBoth());
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ASSERT_NO_FATAL_FAILURE(ExpectMediaBothWays());
}

TEST_F(MediaCallTest, TheRelayClosingAStreamEndsItsReceiverByName) {
  ASSERT_NO_FATAL_FAILURE(LogInBoth());
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ASSERT_TRUE(WaitPictures("bob", kPeerWindow, 1));
  // The relay closes the connection it feeds bob's receiver of alice's stream on, and refuses
  // the channel's dialling again: the stream is over.
  ASSERT_TRUE(broker_->SetStreamReply("refuse"));
  EXPECT_EQ(broker_->DropStreams("kind=1 own=bob"), 1u);
  const auto ended = p("bob").WaitFor(IsStreamEnded, kArriveMs);
  ASSERT_TRUE(ended.has_value()) << p("bob").Log();
  EXPECT_EQ((*ended)["stream"], "alice>");
  // The other way is untouched.
  const size_t seen = kx::testing::PicturesIn(p("alice").Lines(), kPeerWindow).size();
  EXPECT_TRUE(WaitPictures("alice", kPeerWindow, seen + 5));
  for (const Json& line : p("alice").Lines()) EXPECT_FALSE(IsStreamEnded(line)) << line;
}

TEST_F(MediaCallTest, EveryDroppedVideoPieceIsAnsweredByAKeyRequestAndAKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(LogInBoth());
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ASSERT_TRUE(WaitPictures("alice", kPeerWindow, 1));
  ASSERT_TRUE(WaitPictures("bob", kPeerWindow, 1));
  ASSERT_TRUE(broker_->Do("stream-drop-video 50"));
  const auto drops_each = [this] {
    std::map<std::string, size_t> drops;
    for (const StreamEvent& event : ParseStreamEvents(broker_->Command("stream-events"))) {
      drops[event.own] += event.what == "drop";
    }
    return drops["alice"] >= kDropsEach && drops["bob"] >= kDropsEach;
  };
  EXPECT_TRUE(WaitUntil(drops_each, kDropsMs));
  ASSERT_TRUE(broker_->Do("stream-drop-video 0"));
  // Every drop is answered, however long each step took.
  std::vector<StreamEvent> events;
  EXPECT_TRUE(WaitUntil(
      [&] {
        events = ParseStreamEvents(broker_->Command("stream-events"));
        return UnansweredDrops(events).empty();
      },
      kArriveMs))
      << Describe(events);
  // And the pictures go on.
  for (const char* user : {"alice", "bob"}) {
    const size_t seen = kx::testing::PicturesIn(p(user).Lines(), kPeerWindow).size();
    EXPECT_TRUE(WaitPictures(user, kPeerWindow, seen + 5));
  }
}

// Everything the peer sent while the relay was frozen comes at once when it goes on: those
// pictures are out of date. Each side drops them up to a fresh key frame and shows live
// pictures again within seconds, without taking memory for the backlog.
TEST_F(MediaCallTest, PicturesAreLiveAgainSoonAfterTheRelayWasFrozen) {
  ASSERT_NO_FATAL_FAILURE(LogInBoth());
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ASSERT_TRUE(WaitPictures("alice", kPeerWindow, kPictures));
  ASSERT_TRUE(WaitPictures("bob", kPeerWindow, kPictures));
  std::map<std::string, int64_t> resident_before;
  for (const char* user : {"alice", "bob"}) resident_before[user] = ResidentKib(user);
  const uint32_t frozen_ms = SharedClockMs();
  {
    FrozenProcess frozen(broker_->pid());
    ASSERT_TRUE(frozen.stopped());
    std::this_thread::sleep_for(kFreeze);
  }
  const uint32_t resumed_ms = SharedClockMs();
  const auto presented_after = [this, resumed_ms](const std::string& user, int32_t ms) {
    std::vector<kx::testing::PresentedPicture> pictures;
    for (const auto& picture : kx::testing::PicturesIn(p(user).Lines(), kPeerWindow)) {
      if (MsAfter(resumed_ms, picture.present_ms) >= ms) pictures.push_back(picture);
    }
    return pictures;
  };
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(WaitUntil([&] { return !presented_after(user, kLiveAgainMs + kWatchedMs).empty(); },
                          kArriveMs))
        << p(user).Log();
    std::vector<uint32_t> settled;
    std::vector<uint32_t> watched;
    int32_t first_live_ms = -1;
    int32_t last_late_ms = -1;
    for (const auto& picture : kx::testing::PicturesIn(p(user).Lines(), kPeerWindow)) {
      if (MsAfter(frozen_ms, picture.present_ms) < 0) settled.push_back(picture.latency_ms);
      const int32_t after_ms = MsAfter(resumed_ms, picture.present_ms);
      if (after_ms < 0) continue;
      if (picture.latency_ms >= kLiveLatencyMs) last_late_ms = after_ms;
      if (picture.latency_ms < kLiveLatencyMs && first_live_ms < 0) first_live_ms = after_ms;
      if (after_ms < kLiveAgainMs || after_ms > kLiveAgainMs + kWatchedMs) continue;
      watched.push_back(picture.latency_ms);
      EXPECT_LT(picture.latency_ms, kLiveLatencyMs) << "shown " << after_ms << " ms after";
    }
    EXPECT_GE(watched.size(), kLivePictures);
    const int64_t growth = ResidentKib(user) - resident_before[user];
    if (kMemoryChecked) {
      EXPECT_LT(growth, kStallGrowthKib);
    }
    std::printf(
        "%s: delay %u ms before the freeze, %u ms from %d ms after it (medians); first live "
        "picture %d ms, last late one %d ms after the relay went on; memory %+lld KiB\n",
        user, Median(settled), Median(watched), kLiveAgainMs, first_live_ms, last_late_ms,
        static_cast<long long>(growth));
  }
}

TEST_F(MediaCallTest, ADirectCallCarriesPicturesAndSoundBothWays) {
  ASSERT_NO_FATAL_FAILURE(LogInBoth());
  ASSERT_NO_FATAL_FAILURE(PlaceDirectCall());
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ASSERT_NO_FATAL_FAILURE(ExpectMediaBothWays());
  EXPECT_TRUE(broker_->Streams().empty());
}

TEST_F(MediaCallTest, EachOfAGroupOfThreeSeesTheOthers) {
  const std::map<std::string, int> tones = {
      {"alice", kAliceHz}, {"bob", kBobHz}, {"carol", kCarolHz}};
  for (const auto& [user, hz] : tones) {
    ASSERT_NO_FATAL_FAILURE(LogInWithTone(user, hz));
    ASSERT_NO_FATAL_FAILURE(PrepareMedia(user));
  }
  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Call [11, \"@c_room\", \"pw\"]")["result"], 0);
  // The room exists once its owner is in it: a join before that finds nothing.
  ASSERT_TRUE(WaitUntil(
      [this] {
        for (const Json& line : p("alice").Lines()) {
          if (kx::testing::IsEventCode(line, KXE_JOINED_AS_OWNER)) return true;
        }
        return false;
      },
      kArriveMs))
      << p("alice").Log();
  for (const char* user : {"bob", "carol"}) {
    EXPECT_EQ(Run(user, "KXProcess 2 Protocol\\Call [3, \"@c_room\", \"pw\"]")["result"], 0);
  }
  for (const auto& [user, hz] : tones) {
    ASSERT_TRUE(WaitMedia(user, KXM_MEDIA_CONNECTED));
    ConnectSender(user);
  }
  // Each member hears of the other two and opens their streams by the event ids.
  for (const auto& tone : tones) {
    const std::string& user = tone.first;
    SCOPED_TRACE(user);
    const auto joined = [&] {
      std::vector<int64_t> ids;
      for (const Json& line : p(user).Lines()) {
        if (kx::testing::IsEventCode(line, KXE_PARTICIPANT_JOINED)) {
          ids.push_back(line["lParam"].get<int64_t>());
        }
      }
      return ids;
    };
    ASSERT_TRUE(WaitUntil([&] { return joined().size() >= 2; }, kArriveMs)) << p(user).Log();
    std::set<std::string> opened;
    for (const int64_t id : joined()) {
      const Json state = Run(user, "KXGetReceiverState " + std::to_string(id));
      const std::string name = state["out"]["name"].get<std::string>();
      ASSERT_EQ(tones.count(name), 1u) << state;
      EXPECT_EQ(OpenReceiver(user, name, id), name);
      opened.insert(name);
    }
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.count(user), 0u);
  }
  for (const auto& [user, hz] : tones) {
    for (const auto& [other, other_hz] : tones) {
      if (other == user) continue;
      SCOPED_TRACE(other + " seen by " + user);
      ASSERT_TRUE(WaitPictures(user, other, kGroupPictures));
      // The window named after a member shows that member's camera.
      ExpectPicturesFrom(other, user, other);
    }
  }
}

}  // namespace
}  // namespace morvelta
