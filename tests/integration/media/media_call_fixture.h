#pragma once

// The set-up of the media call tests: kxbroker on loopback and kxclient processes logged in
// by name, each on the synthetic camera and the virtual audio devices, its microphone reading
// a tone of its own (made with sox in the client's folder, where its loudspeaker's recording
// lands too). Helpers place calls, start each side's sender with a camera preview ("self") and
// the microphone, open a peer's stream into a render window, and wait for pictures and sound.
//
// Threads: the test thread; each client's reader thread only collects its lines.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/media/media_lines.h"
#include "tests/integration/session/logged_in_clients.h"

namespace kx::testing {

class MediaCallFixture : public LoggedInClients {
 protected:
  static constexpr int kAudioRateHz = 8000;
  static constexpr char kSelfWindow[] = "self";
  static constexpr char kPeerWindow[] = "peer";

  MediaCallFixture() : LoggedInClients("kx-media-call") {}

  // Skips without sox; starts the broker with alice, bob and carol.
  void SetUp() override;
  std::vector<std::pair<std::string, std::string>> ClientEnvironment(
      const std::string& name) const override;

  // `user` logged in, its microphone playing a sine of `hz`.
  void LogInWithTone(const std::string& user, int hz);
  // The media tap on, playback at full volume (stored and now), the sender started with the
  // camera (preview in "self") and the microphone.
  void PrepareMedia(const std::string& user);

  // alice calls bob through the broker's relay / on a direct path; both media connected.
  void PlaceRelayedCall();
  void PlaceDirectCall();
  // The sender connected to the call's stream.
  void ConnectSender(const std::string& user);
  // The stream of participant event `event_id` (0: the call's peer) opened into the render
  // window `window`; the peer's name the receivers answer.
  std::string OpenReceiver(const std::string& user, const std::string& window, int64_t event_id);

  bool WaitMedia(const std::string& user, int kind, int ms = kArriveMs);
  // Polls `done` until it holds or `ms` passed.
  static bool WaitUntil(const std::function<bool()>& done, int ms);
  // Waits for `count` pictures with a code in `user`'s window `window`.
  bool WaitPictures(const std::string& user, const std::string& window, size_t count,
                    int ms = kArriveMs);

  // `receiver`'s window `window` shows `sender`'s camera: codes in increasing order, and at
  // least 90% of the frames the sender's preview showed over the span received.
  void ExpectPicturesFrom(const std::string& sender, const std::string& receiver,
                          const std::string& window);
  // `listener`'s loudspeaker recording holds `talker`'s tone: sox's frequency within 2% and
  // RMS within 3 dB of the tone file's.
  void ExpectToneHeard(const std::string& talker, const std::string& listener);

  std::string ClientDir(const std::string& user) const { return dir_ + "/" + user; }
  // The client's resident memory in KiB, from /proc; 0 when it cannot be read.
  int64_t ResidentKib(const std::string& user);

  std::map<std::string, int> tone_hz_;
};

}  // namespace kx::testing
