#pragma once

// ProcessSettings: the engine settings that hold for the whole process rather than for one
// engine: set by the program through the process-wide exports and by the root's settings
// load, read by the session, the renderers and the audio playout on their own threads.
//
// Threads: the words are atomics (relaxed; each is read on its own, never together with
// another). The track callback and its user value change together under a lock, so no
// reader sees a new callback with an old user value. The texts are copied under a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/config/config_values.h"
#include "engine/core/process/echo_control_interface.h"
#include "morvelta/morvelta.h"

namespace morvelta {

// The media tap as one unit.
struct TrackSink {
  KXTrackCallBack callback = nullptr;
  void* user = nullptr;
};

class ProcessSettings {
 public:
  static constexpr std::size_t kMaxAppNameChars = 259;
  static constexpr std::size_t kMaxClientVersionChars = 263;

  // The process's instance. Tests make their own.
  static ProcessSettings& Instance();

  ProcessSettings() = default;
  ProcessSettings(const ProcessSettings&) = delete;
  ProcessSettings& operator=(const ProcessSettings&) = delete;

  // Verbatim (the session tests it for non-zero).
  int32_t disable_direct() const { return disable_direct_.load(std::memory_order_relaxed); }
  void set_disable_direct(int32_t v) { disable_direct_.store(v, std::memory_order_relaxed); }
  // 0 or 1.
  int32_t force_bicubic() const { return force_bicubic_.load(std::memory_order_relaxed); }
  void set_force_bicubic(bool on) { force_bicubic_.store(on ? 1 : 0, std::memory_order_relaxed); }
  int32_t saturation() const { return saturation_.load(std::memory_order_relaxed); }
  void set_saturation(int32_t v) { saturation_.store(v, std::memory_order_relaxed); }
  // The audio playout's jitter mode.
  int32_t lmode() const { return lmode_.load(std::memory_order_relaxed); }
  void set_lmode(int32_t v) { lmode_.store(v, std::memory_order_relaxed); }

  TrackSink track_sink() const;
  void SetTrackSink(KXTrackCallBack callback, void* user);

  // Longer texts are cut (at a character boundary); null stores "".
  void SetAppName(const char* name);
  void SetClientVersion(const char* version);
  std::string app_name() const;
  std::string client_version() const;

  // The process's one echo control: installed by the root node when it is created and taken
  // back when it is deleted; null outside that span. Engine parts that live inside the root
  // (the recorder, the players) may keep the raw pointer.
  void InstallEchoControl(std::unique_ptr<EchoControlInterface> control);
  std::unique_ptr<EchoControlInterface> RemoveEchoControl();
  EchoControlInterface* echo_control() const;
  // For KXSetEchoMode, from any thread, safe against the root's deletion: false when there is
  // no echo control.
  bool SetEchoMode(uint32_t mode);

 private:
  std::atomic<int32_t> disable_direct_{config::kDefaultDisableDirect};
  std::atomic<int32_t> force_bicubic_{0};
  std::atomic<int32_t> saturation_{config::kDefaultSaturation};
  std::atomic<int32_t> lmode_{config::kDefaultLMode};

  mutable std::mutex track_mutex_;
  TrackSink track_;

  mutable std::mutex text_mutex_;
  std::string app_name_;
  std::string client_version_;

  mutable std::mutex echo_mutex_;
  std::unique_ptr<EchoControlInterface> echo_control_;
};

}  // namespace morvelta
