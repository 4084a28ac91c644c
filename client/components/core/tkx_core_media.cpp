// TKXCore: the media of a one-to-one call, the settings the engine keeps for the sender and
// the receivers, and the audio devices.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/components/core/core_constants.h"
#include "client/components/core/ivideo_panel.h"
#include "client/components/core/tkx_core.h"

namespace brisvane {
namespace {

// Rounds half to even (the default rounding mode), as the settings' scales are rounded.
int Round(double value) { return static_cast<int>(std::nearbyint(value)); }

// The fallback covers an answer that does not convert to an integer, so callers need not test for
// it.
int IntegerOf(const kx::Variant& value, int fallback) {
  int32_t number = 0;
  return value.ToInt32(&number) ? number : fallback;
}

bool BoolOf(const kx::Variant& value) {
  int32_t number = 0;
  return value.ToInt32(&number) && number != 0;
}

// Six integers of a format answer, each replacing a default; nothing unless it is an array
// of at least six.
void ReadFormat(const kx::Variant& answer, TMediaFormat* format) {
  if (!answer.IsArrayOfVariants() || answer.array().size() < 6) return;
  // The order of these pointers is the order of the engine's answer; moving one assigns the number
  // to the wrong field.
  int32_t* fields[] = {&format->width,
                       &format->height,
                       &format->audio_rate,
                       &format->audio_codec,
                       &format->audio_block_bytes,
                       &format->video_codec};
  for (size_t i = 0; i < 6; ++i) {
    int32_t number = 0;
    // An element that is no integer is skipped alone: if only element 2 is unreadable, audio_rate
    // keeps its default and the other five are replaced.
    if (answer.array()[i].ReadInteger(&number)) *fields[i] = number;
  }
}

}  // namespace

std::string TKXCore::PeerPath(const char* below) {
  return std::string(kPathReceivers) + GetOtherID() + ">\\" + below;
}

// Both outputs start as true and stay so when the engine is not started or its answer is not an
// array of at least two elements.
void TKXCore::ConnectSender(bool* audio_on, bool* video_on) {
  *audio_on = true;
  *video_on = true;
  if (!Started()) return;
  engine_.KXConnectSender(handle(), mailbox_.window(), conference_type_ != ctPrivate ? 1 : 0);
  kx::Variant devices;
  // Element 0 is audio and element 1 video, the same order that SetSendAudio and SetSendVideo
  // write.
  if (Process(kOpGet, kPathEnabledDevices, &devices) == 0 && devices.IsArrayOfVariants() &&
      devices.array().size() >= 2) {
    *audio_on = BoolOf(devices.array()[0]);
    *video_on = BoolOf(devices.array()[1]);
  }
}

void TKXCore::DisconnectSender() {
  if (Started()) engine_.KXDisconnectSender(handle());
}

// Returns true on failure. A null panel is allowed: the engine then gets window 0 and no renderer
// is set.
bool TKXCore::ConnectReceiver(IVideoPanel* panel) {
  if (panel != nullptr) panel->StopVideo();
  const uintptr_t window =
      panel != nullptr ? reinterpret_cast<uintptr_t>(panel->RenderWindow()) : uintptr_t{0};
  // The variant goes both ways: it carries the two windows and a zero in, and the renderer's
  // procedure and instance out.
  kx::Variant value =
      kx::Variant::Array({kx::Variant::UIntPtr(window), kx::Variant::FromPointer(mailbox_.window()),
                          kx::Variant::UI1(0)});
  KXRendererProc procedure = nullptr;
  uintptr_t instance = 0;
  const bool failed = Process(kOpExecute, kPathConnectReceiver, &value) != 0;
  if (!failed && value.IsArrayOfVariants() && value.array().size() >= 2) {
    procedure = reinterpret_cast<KXRendererProc>(value.array()[0].ToPointer());
    instance = reinterpret_cast<uintptr_t>(value.array()[1].ToPointer());
  }
  // Runs after a failure too, with a null procedure and instance 0, so the panel does not keep the
  // renderer of an earlier connection.
  if (panel != nullptr) panel->SetRenderer(procedure, instance);
  return failed;
}

void TKXCore::DisconnectReceiver() {
  // Uses the name stored when the conference came up, so it does not depend on whom the engine
  // names as the peer now. The ">" closes the name as in PeerPath.
  kx::Variant value = kx::Variant::Bstr(conference_peer_ + ">");
  Process(kOpExecute, kPathDisconnectReceiver, &value);
}

void TKXCore::QueryKey() {
  kx::Variant value;
  Process(kOpExecute, kPathQueryKey, &value);
}

void TKXCore::GetTraffic(int* sent, int* received) {
  *sent = 0;
  *received = 0;
  if (Started()) engine_.KXGetTraffic(handle(), sent, received);
}

TMediaFormat TKXCore::GetMyFormat() {
  TMediaFormat format;
  kx::Variant answer;
  if (Process(kOpGet, kPathSenderFormat, &answer) == 0) ReadFormat(answer, &format);
  return format;
}

// Outside a conference there is no peer to ask about, so the defaults are returned without a
// request.
TMediaFormat TKXCore::GetOtherFormat() {
  TMediaFormat format;
  if (state_ != csInConference) return format;
  kx::Variant answer;
  if (Process(kOpGet, PeerPath(kPathReceiverFormat), &answer) == 0) ReadFormat(answer, &format);
  return format;
}

int TKXCore::GetReceiverState(int index, std::string* name) {
  char buffer[KX_RECEIVER_NAME_BYTES] = {};
  const int filter = Started() ? engine_.KXGetReceiverState(handle(), index, buffer) : 0;
  // strnlen bounds the read in case the name fills the buffer without a terminator.
  if (name != nullptr) *name = std::string(buffer, strnlen(buffer, sizeof buffer));
  return filter;
}

void TKXCore::SetSaturation(int value) {
  if (Started()) engine_.KXSetSaturation(handle(), value);
}

// Grades video and audio from 1 to 5 and returns 5 minus the worse one, so 0 is best and 4 worst.
// With q = 150 and a = 9 the grades are 4 and 3, and the result is 2.
int TKXCore::NetQuality() {
  kx::Variant video;
  // The same path serves OutBandwidth, which reads it with kOpGet; here it is executed to get the
  // quality figure.
  Process(kOpExecute, kPathVideoQuality, &video);
  const int q = IntegerOf(video, 0);
  kx::Variant audio;
  Process(kOpGet, PeerPath(kPathReceiverAudioQuality), &audio);
  // As unsigned, a negative answer becomes a huge number and gets the lowest grade instead of
  // passing the test for 6 or less. An unreadable answer counts as 0 and gets the best grade.
  const auto a = static_cast<uint32_t>(IntegerOf(audio, 0));
  // Stays 1 for values below 50, above 1000 or unreadable, and the result is then 4 whatever the
  // audio grade.
  int video_grade = 1;
  if (q >= 200 && q <= 1000) {
    video_grade = 5;
  } else if (q >= 120 && q <= 199) {
    video_grade = 4;
  } else if (q >= 80 && q <= 119) {
    video_grade = 3;
  } else if (q >= 50 && q <= 79) {
    video_grade = 2;
  }
  int audio_grade = 1;
  if (a <= 6) {
    audio_grade = 5;
  } else if (a <= 8) {
    audio_grade = 4;
  } else if (a <= 10) {
    audio_grade = 3;
  } else if (a <= 14) {
    audio_grade = 2;
  }
  return 5 - std::min(video_grade, audio_grade);
}

int TKXCore::FPSRate() {
  if (!Started()) return kDefaultFPSRate;
  kx::Variant value;
  if (Process(kOpGet, kPathFPSRate, &value) != 0) return kDefaultFPSRate;
  return IntegerOf(value, kDefaultFPSRate);
}

void TKXCore::SetFPSRate(int rate) {
  if (!Started()) return;
  kx::Variant value = kx::Variant::I4(rate);
  Process(kOpSet, kPathFPSRate, &value);
}

int TKXCore::OutBandwidth() {
  if (!Started()) return kDefaultBandwidthKbits;
  // Loaded with the default before the request, so the default is also the result when Process
  // leaves the variant untouched.
  kx::Variant value = kx::Variant::I2(kDefaultBandwidthKbits);
  Process(kOpGet, kPathVideoQuality, &value);
  return IntegerOf(value, kDefaultBandwidthKbits);
}

void TKXCore::SetOutBandwidth(int kbits) {
  if (!Started()) return;
  kx::Variant value = kx::Variant::I4(kbits);
  Process(kOpSet, kPathVideoQuality, &value);
}

int TKXCore::InBandwidth() {
  if (!Started()) return kDefaultBandwidthKbits;
  kx::Variant value = kx::Variant::I4(kDefaultBandwidthKbits);
  Process(kOpGet, kPathInputBandwidth, &value);
  return IntegerOf(value, kDefaultBandwidthKbits);
}

void TKXCore::SetInBandwidth(int kbits) {
  if (!Started()) return;
  kx::Variant value = kx::Variant::I4(kbits);
  Process(kOpSet, kPathInputBandwidth, &value);
}

// play_volume_ is kept in the engine's units, from 0 to kFullVolume, and turned into a percentage
// only here.
int TKXCore::PlayVolume() const { return Round(play_volume_ * 100.0 / kFullVolume); }

void TKXCore::SetPlayVolume(int value) {
  // Clamped after scaling: 150 percent is stored as kFullVolume and -10 as 0. The value is kept
  // even when the engine is not started.
  play_volume_ =
      std::clamp(Round(value * static_cast<double>(kFullVolume) / 100.0), 0, kFullVolume);
  if (!Started()) return;
  kx::Variant volume = kx::Variant::I4(play_volume_);
  Process(kOpSet, kPathSystemVolume, &volume);
  // The test sound has its own volume path, so a change made while it plays must be sent there as
  // well.
  if (test_playback_) {
    kx::Variant test_volume = kx::Variant::I4(play_volume_);
    Process(kOpSet, kPathTestPlayback, &test_volume);
  }
}

void TKXCore::SetSendVideo(bool value) {
  send_video_ = value;
  if (!Started()) return;
  // The engine takes both switches together, so the current audio flag goes along; otherwise
  // changing video would also change audio.
  kx::Variant devices =
      kx::Variant::Array({kx::Variant::Bool(send_audio_), kx::Variant::Bool(send_video_)});
  Process(kOpSet, kPathEnabledDevices, &devices);
}

void TKXCore::SetSendAudio(bool value) {
  send_audio_ = value;
  if (!Started()) return;
  kx::Variant devices =
      kx::Variant::Array({kx::Variant::Bool(send_audio_), kx::Variant::Bool(send_video_)});
  Process(kOpSet, kPathEnabledDevices, &devices);
}

void TKXCore::SetQualityScale(bool value) {
  // Unlike the send switches, this flag is not recorded while the engine is stopped, so such a
  // call changes nothing. SetDisableDirect works the same way.
  if (!Started()) return;
  quality_scale_ = value;
  engine_.KXForceBicubic(handle(), value ? 1 : 0);
}

void TKXCore::SetDisableDirect(bool value) {
  if (!Started()) return;
  disable_direct_ = value;
  engine_.KXSetDisableDirect(handle(), value ? 1 : 0);
}

void TKXCore::SetJitter(bool value) {
  jitter_ = value;
  if (Started()) engine_.KXSetJitter(handle(), value ? 1 : 0);
}

void TKXCore::SetCurrentAudioRender(int index) {
  // Stored before the range check, so the field can hold an index outside the list;
  // StartTestPlayback checks it again before use.
  current_audio_render_ = index;
  if (!Started() || index < 0 || static_cast<size_t>(index) >= audio_render_devices_.size()) {
    return;
  }
  kx::Variant name = kx::Variant::Bstr(audio_render_devices_[static_cast<size_t>(index)]);
  Process(kOpSet, kPathPlaybackDevice, &name);
}

// Entry 0 is kNoAudioDevice and the engine's devices follow from 1, so an index here is one more
// than the position in the engine's list.
void TKXCore::LoadAudioRenderDevices() {
  audio_render_devices_.assign(1, kNoAudioDevice);
  kx::Variant current;
  std::string current_name;
  if (Process(kOpGet, kPathPlaybackDevice, &current) == 0) current.ToString(&current_name);
  kx::Variant list;
  // The list path is executed first and read afterwards; Clear drops what the first request left
  // in the variant, so only the read's answer is used.
  Process(kOpExecute, kPathAudioRenderList, &list);
  list.Clear();
  if (Process(kOpGet, kPathAudioRenderList, &list) == 0 && list.IsArrayOfVariants()) {
    for (const kx::Variant& element : list.array()) {
      std::string name;
      if (element.ToString(&name)) audio_render_devices_.push_back(std::move(name));
    }
  }
  const auto found =
      std::find(audio_render_devices_.begin(), audio_render_devices_.end(), current_name);
  // A current device that matches the second one listed gives index 2, and no match gives 0. The
  // call also writes the chosen name back to the engine, so a device missing from the list is
  // replaced by kNoAudioDevice.
  SetCurrentAudioRender(found == audio_render_devices_.end()
                            ? 0
                            : static_cast<int>(found - audio_render_devices_.begin()));
}

// Returns true on failure, like ConnectReceiver. The flag set here makes SetPlayVolume update the
// test sound too, until StopTestPlayback clears it.
bool TKXCore::StartTestPlayback() {
  test_playback_ = true;
  // An index of -1 is taken as entry 0; cast directly, it would become a huge number and select
  // the empty name.
  const size_t index = static_cast<size_t>(std::max(current_audio_render_, 0));
  kx::Variant device = kx::Variant::Bstr(
      index < audio_render_devices_.size() ? audio_render_devices_[index] : std::string());
  return Process(kOpExecute, kPathTestPlayback, &device) != 0;
}

void TKXCore::StopTestPlayback() {
  test_playback_ = false;
  // The same path starts and stops the test: a device name starts it, a false Bool stops it.
  kx::Variant stop = kx::Variant::Bool(false);
  Process(kOpExecute, kPathTestPlayback, &stop);
}

void TKXCore::PrepareAudio() {
  kx::Variant value = kx::Variant::UI1(0);
  Process(kOpExecute, kPathPrepareAudio, &value);
}

}  // namespace brisvane
