/*
 * Builds the sender's format from the given picture size and audio rate, plus the codec choice and
 * buffer length in the current user's configuration. Each setting falls back on its own when it
 * cannot be read: the codec to its default, the duration to the codec's usual block. SetAudio
 * comes last because the block size depends on rate, tag and duration together.
 */
#include "engine/core/media_format/send_format.h"

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"

namespace morvelta {
namespace {

bool ReadNumber(const ConfigKey& key, const char* name, int32_t* out) {
  int32_t value = 0;
  if (key.GetValue(&value, sizeof value, ConfigKey::kNumber, name) <= 0) return false;
  *out = value;
  return true;
}

int32_t AudioBufferDurationMs(const ConfigKey& key) {
  int32_t stored = kNoAudioDuration;
  // A stored -1 means the same as no value and must be caught before the clamp, where as an
  // unsigned number it would end up as the maximum.
  if (!ReadNumber(key, config::kAudioBufferDurr, &stored) || stored == kNoAudioDuration) {
    return kNoAudioDuration;
  }
  // As unsigned, so that any other negative value counts as too long.
  const uint32_t duration = static_cast<uint32_t>(stored);
  if (duration < static_cast<uint32_t>(config::kAudioBufferMinMs)) return config::kAudioBufferMinMs;
  if (duration > static_cast<uint32_t>(config::kAudioBufferMaxMs)) return config::kAudioBufferMaxMs;
  return stored;
}

}  // namespace

MediaFormat BuildSendFormat(int width, int height, int audio_rate_hz) {
  MediaFormat format;
  format.video_width = static_cast<uint32_t>(width);
  format.video_height = static_cast<uint32_t>(height);

  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  int32_t codec = config::kDefaultAudioCodec;
  ReadNumber(key, config::kAudioCodec, &codec);
  const int32_t duration_ms = AudioBufferDurationMs(key);
  const uint32_t tag = codec != 0 ? kAudioTagG7231 : kAudioTagGsm610;
  format.SetAudio(static_cast<uint32_t>(audio_rate_hz), tag, duration_ms);
  return format;
}

}  // namespace morvelta
