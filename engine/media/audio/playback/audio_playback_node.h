#pragma once

// AudioPlaybackNode: the node "AudioPlayback" under the receivers: the list of output devices
// ("AudioRenderList"), the formats the chosen device takes (ProbeFormats), the system volume
// ("SystemVolume"), the one-time mixer preparation ("PrepareAudio") and a test playback of
// "test.wav" or a tone on a chosen device ("TestPlayback"; at most one runs).
//
// No output handle is kept open for the system volume: it is the layer's software gain, and
// OpenPlaybackDevice only remembers the device index it was asked for.
//
// Threads: commands and operations come from the application's thread; the test runs on its
// own thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/util/device_list.h"
#include "engine/media/audio/playback/audio_format_list.h"
#include "engine/media/audio/playback/system_volume.h"
#include "engine/media/audio/playback/test_playback_thread.h"
#include "platform/audio/audio_backend.h"

namespace morvelta {

class AudioPlaybackNode final : public EngineNode, public DeviceList {
 public:
  static constexpr char kNodeName[] = "AudioPlayback";
  static constexpr int kNotListed = -2;

  AudioPlaybackNode(EngineNode* receivers, kx::AudioBackend& backend,
                    SystemVolume& volume = SystemVolume::Instance());
  // Stops a running test and forgets the playback device index.
  ~AudioPlaybackNode() override;

  int Refresh() override;
  int OnCommand(int op, const char* command, kx::Variant* value) override;

  // Fills the format list with the formats device `index` (of this list) opens: 0; -1 for an
  // index outside the list, -2 when the device cannot be asked.
  int ProbeFormats(int index);
  // Remembers the device index the system volume is for: 0; -1 when the machine has no output.
  int OpenPlaybackDevice(int index, const AudioFormatEntry* format = nullptr);

  // The device identifier of a listed name (its index minus one), or kNotListed.
  int DeviceId(const std::string& name) const;

  const AudioFormatList& formats() const { return formats_; }
  bool test_running() const { return test_ != nullptr; }
  void set_test_sound_paths(std::vector<std::string> paths) { sound_paths_ = std::move(paths); }

 private:
  void StopTest();
  // Gives the layer the stored volume once it has been set.
  void ApplyVolume();

  kx::AudioBackend& backend_;
  SystemVolume& volume_;
  AudioFormatList formats_;
  std::unique_ptr<TestPlaybackThread> test_;
  std::vector<std::string> sound_paths_;
  mutable std::mutex mutex_;
};

}  // namespace morvelta
