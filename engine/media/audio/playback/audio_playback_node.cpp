/*
 * Answers the playback commands by tying together the device name list, the shared volume setting,
 * the audio backend and a test thread. OnCommand picks the action by command name and then by
 * operation. List indices are one higher than device identifiers, so index 0 stands for device -1.
 * The mutex guards the name list, while the test thread, the format list and the volume are used
 * without it.
 */
#include "engine/media/audio/playback/audio_playback_node.h"

#include <string_view>

#include "engine/media/audio/playback/prepare_mixers.h"
#include "platform/audio/wave_devices.h"
#include "platform/audio/wave_out.h"

namespace morvelta {
namespace {

// What ProbeFormats tries, in order.
constexpr AudioFormatEntry kProbedFormats[] = {
    {960, 120, 8000, 1, 16, 49},
    {1280, 116, 11025, 1, 16, 49},
    {2560, 116, 22050, 1, 16, 49},
};

}  // namespace

AudioPlaybackNode::AudioPlaybackNode(EngineNode* receivers, kx::AudioBackend& backend,
                                     SystemVolume& volume)
    : EngineNode(kNodeName, receivers, nullptr, /*own_key=*/false),
      backend_(backend),
      volume_(volume),
      sound_paths_(TestPlaybackThread::DefaultSoundPaths()) {}

AudioPlaybackNode::~AudioPlaybackNode() {
  // The test thread was given the backend, so it is joined before the node goes away.
  StopTest();
  volume_.set_playback_index(playback::kNoPlaybackIndex);
}

int AudioPlaybackNode::Refresh() {
  // The names are fetched before the lock is taken, so a slow query blocks no reader and a failed
  // one leaves the old list in place.
  std::vector<std::string> names;
  if (!kx::WaveDevices::Names(backend_, kx::AudioDirection::kPlayback, &names)) return -1;
  std::lock_guard lock(mutex_);
  MutableNames().Clear();
  for (const std::string& name : names) MutableNames().Add(name.c_str());
  return 0;
}

int AudioPlaybackNode::DeviceId(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const int index = Names().Find(name.c_str());
  return index < 0 ? kNotListed : index - 1;
}

void AudioPlaybackNode::StopTest() {
  if (test_ == nullptr) return;
  test_->StopAndJoin();
  test_.reset();
}

void AudioPlaybackNode::ApplyVolume() {
  if (volume_.is_set()) backend_.SetOutputVolume(volume_.value());
}

int AudioPlaybackNode::ProbeFormats(int index) {
  // Cleared before the index is checked, so a failed call leaves an empty list rather than the
  // formats of an earlier device.
  formats_.Clear();
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= Names().Count()) return -1;
  }
  std::vector<std::string> devices;
  // The name list may be older than the machine's current devices, so the index is checked against
  // a fresh listing too. With two devices, indices 0 to 2 pass.
  if (!backend_.ListDevices(kx::AudioDirection::kPlayback, &devices) ||
      index - 1 >= static_cast<int>(devices.size())) {
    return -2;
  }
  for (const AudioFormatEntry& entry : kProbedFormats) {
    kx::WaveOut probe(backend_);
    const kx::WaveFormat pcm = kx::WaveFormat::Pcm(
        entry.rate_hz, static_cast<uint16_t>(entry.channels), static_cast<uint16_t>(entry.bits));
    // A refused format is simply left out, so the result is 0 even when none opens. Each probe is
    // closed before the next begins.
    if (probe.Open(index - 1, pcm, nullptr) == kx::kAudioOk) {
      formats_.Add(entry);
      probe.Close();
    }
  }
  return 0;
}

int AudioPlaybackNode::OpenPlaybackDevice(int index, const AudioFormatEntry* /*format*/) {
  if (volume_.playback_index() == index) return 0;
  // Forgotten before the devices are listed, so a failure leaves no index set and a later call
  // with the same index tries again.
  volume_.set_playback_index(playback::kNoPlaybackIndex);
  std::vector<std::string> devices;
  if (!backend_.ListDevices(kx::AudioDirection::kPlayback, &devices)) return -1;
  volume_.set_playback_index(index);
  return 0;
}

int AudioPlaybackNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  const std::string_view name(command);
  if (name == "PrepareAudio") {
    if (op != kOpExecute) return kNodeBadArgument;
    PrepareMixers(backend_.mixer(), kMixerAllSteps);
    return kNodeDone;
  }
  if (name == "AudioRenderList") {
    if (op == kOpGet) {
      if (value == nullptr) return kNodeBadArgument;
      kx::VariantArray names;
      std::lock_guard lock(mutex_);
      for (int i = 0; i < Names().Count(); ++i) names.push_back(kx::Variant::Bstr(Names().Get(i)));
      value->SetArray(std::move(names));
      return kNodeDone;
    }
    if (op == kOpExecute) return Refresh() == 0 ? kNodeDone : kNodeBadArgument;
    return kNodeUnknownCommand;
  }
  if (name == "SystemVolume") {
    if (value == nullptr) return kNodeBadArgument;
    if (op == kOpSet) {
      int32_t volume = 0;
      if (!value->ReadInteger(&volume)) return kNodeBadArgument;
      volume_.Set(static_cast<uint32_t>(volume));
      ApplyVolume();
      return kNodeDone;
    }
    if (op == kOpGet) {
      // Only the low 16 bits are reported: a stored 0x0001FFFF reads as 65535.
      value->SetInt(static_cast<int32_t>(volume_.value() & 0xFFFF));
      return kNodeDone;
    }
    return kNodeUnknownCommand;
  }
  if (name == "TestPlayback") {
    if (op == kOpSet) {
      ApplyVolume();
      return kNodeDone;
    }
    if (op != kOpExecute) return kNodeUnknownCommand;
    // Any running test ends first, so executing with no string value serves as the stop command.
    StopTest();
    if (value == nullptr || value->type() != kx::VT_BSTR) return kNodeDone;
    int index = -1;
    {
      std::lock_guard lock(mutex_);
      index = Names().Find(value->bstr().c_str());
    }
    if (index < 0) return kNodeBadArgument;
    auto test = std::make_unique<TestPlaybackThread>(backend_, index, sound_paths_);
    if (test->Start() != 0) return kNodeBadArgument;
    // Stored only once started, so after a failed start test_running() stays false.
    test_ = std::move(test);
    ApplyVolume();
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
