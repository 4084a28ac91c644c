// TKXCore: construction, Start and Stop, Process, the listeners and the call-state machine.

#include "client/components/core/tkx_core.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "client/components/common/module_info.h"
#include "client/components/core/buffer_text.h"
#include "client/components/core/core_constants.h"
#include "client/components/core/icore_listener.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/reg_number.h"

namespace brisvane {
namespace {

// The capture format word: width / 8, height / 8 and a rate code in its three low bytes.
constexpr uint32_t kMinWidthUnits = 19;  // taken only above these
constexpr uint32_t kMinHeightUnits = 14;
constexpr int kFormatUnitPixels = 8;

// Any code other than 1 or 2, including 0, falls back to 8000, the same rate ReadCaptureFormat
// starts from.
int AudioRateOfCode(uint32_t code) {
  switch (code) {
    case 1:
      return 11025;
    case 2:
      return 22050;
    default:
      return 8000;
  }
}

// Runs one step of Stop: a failure is logged and the next step still runs.
template <class Step>
void StopStep(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    qWarning("TKXCore::Stop: %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("TKXCore::Stop: %s failed", what);
  }
}

}  // namespace

TKXCore::TKXCore(EngineApi& engine)
    : engine_(engine), mailbox_([this](const HostMessage& message) { Dispatch(message); }) {}

TKXCore::~TKXCore() {
  if (Started()) Stop();
}

void TKXCore::Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
                    const std::string& file_name) {
  // A second call while started returns here, so the running engine and its handle are left alone.
  if (application_info_ == nullptr || Started()) return;
  TApplicationInfo& info = *application_info_;
  info.Version = GetFileVersionString(GetModulePath());
  // The version is compared before KXInitialize, so a mismatch returns with no handle to release
  // and started_ still false.
  if (engine_.KXInterfaceGetVersion(info.AppName.toUtf8().constData(),
                                    info.Version.toUtf8().constData()) != KX_INTERFACE_VERSION) {
    Warn(wnIncompatibleCore);
    return;
  }
  int capabilities = 0;
  const KXHandle h =
      engine_.KXInitialize(&capabilities, mailbox_.window(), info.RegString.toUtf8().constData());
  if (h == nullptr) {
    // Every later call would fail silently: end here as a version mismatch does.
    Warn(wnFatalError);
    return;
  }
  // The handle is stored before the started flag, both with release order. A thread that sees
  // Started() return true through its acquire load therefore also sees the handle, which Process
  // relies on when called from another thread.
  handle_.store(h, std::memory_order_release);
  started_.store(true, std::memory_order_release);

  // Fills the three capture members that KXStartSender takes on the next line, so it has to come
  // first.
  ReadCaptureFormat();
  engine_.KXStartSender(h, capture_width_, capture_height_, capture_audio_rate_);
  direct_x_ = false;
  kx::Variant capability;
  int32_t can = 0;
  // Process answers only because started_ was set above. A failed query or a value that does not
  // convert leaves direct_x_ false.
  if (Process(kOpGet, kPathRenderCapability, &capability) == 0 && capability.ToInt32(&can)) {
    direct_x_ = can != 0;
  }
  SetServer(serv, serv_ip, port, file_name);

  char skin[KX_SKIN_NAME_BYTES] = {};
  engine_.KXGetSkinName(h, skin);
  const QString skin_file = QFile::decodeName(BufferText(skin, sizeof skin).c_str());
  // A stored name whose file no longer exists becomes empty, and Stop then hands that empty name
  // back to the engine.
  skin_name_ = !skin_file.isEmpty() && QFileInfo(skin_file).isFile() ? skin_file : QString();

  ReadFlags();
  ReadHistory();
  test_playback_ = false;
  conference_type_ = ctPrivate;
  FindDefaultServer();
  uint16_t default_port = 0;
  engine_.KXSetManualPort(&default_port, 1);
  default_port_ = default_port;
  echo_state_ = 1;
  // A handler assigned before Start was only stored by SetOnNotifyTrack; this is where the engine
  // gets it.
  InstallTrackHandler();
  // Told last, so that listeners find the flags, history and servers loaded and may already call
  // Process.
  TellListeners<ICoreListener>([](ICoreListener& listener) { listener.CoreStarted(); });
}

// The defaults hold unless the stored word passes both size limits. For example 0x011E28 gives
// width 0x28 = 40 units, or 320 pixels, height 0x1E = 30 units, or 240, and rate code 1, or 11025.
// The smallest size taken is 20 by 15 units, 160 x 120.
void TKXCore::ReadCaptureFormat() {
  capture_width_ = 320;
  capture_height_ = 240;
  capture_audio_rate_ = 8000;
  const std::string path =
      "Software\\" + application_info_->RegString.toStdString() + "\\" + kCurrentConfigurationKey;
  kx::RegKey key;
  if (kx::RegKey::Open(kx::Hive::kCurrentUser, path, /*read_only=*/false, /*create=*/true, &key) !=
      kx::RegStatus::kOk) {
    return;
  }
  kx::RegValue value;
  if (key.QueryValue(kFormatValue, &value) != kx::RegStatus::kOk) return;
  int32_t number = 0;
  // An unreadable number counts as 0, which fails the size test below and so keeps all three
  // defaults, the audio rate included.
  if (!kx::ReadRegNumber(value, &number)) number = 0;
  const auto format = static_cast<uint32_t>(number);
  const uint32_t width_units = format & 0xFF;
  const uint32_t height_units = (format >> 8) & 0xFF;
  if (width_units > kMinWidthUnits && height_units > kMinHeightUnits) {
    capture_width_ = static_cast<int>(width_units) * kFormatUnitPixels;
    capture_height_ = static_cast<int>(height_units) * kFormatUnitPixels;
    capture_audio_rate_ = AudioRateOfCode((format >> 16) & 0xFF);
  }
}

// The counterpart of the KXSetFlags step in Stop: a field added to one must be added to the other,
// or its value is lost between runs.
void TKXCore::ReadFlags() {
  KXFlags flags{};
  engine_.KXGetFlags(handle(), &flags);
  SetQualityScale(flags.PreciseScaling != 0);
  SetDisableDirect(flags.DisableDirect != 0);
  disable_screen_saver_ = flags.DisableScreenSaver != 0;
  flags_.int1 = flags.FontSize;
  flags_.int2 = flags.SelfX;
  flags_.int3 = flags.SelfY;
  flags_.int4 = flags.MyColor;
  flags_.int5 = flags.Saturation;
  jitter_ = flags.LMode != 0;
  play_volume_ = flags.RenderAudioVolume;
}

void TKXCore::ReadHistory() {
  char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES] = {};
  engine_.KXGetHistory(handle(), entries);
  history_.clear();
  for (size_t i = 0; i < kMaxHistoryEntries; ++i) {
    std::string entry = BufferText(entries[i], KX_HISTORY_ENTRY_BYTES);
    // Empty slots are skipped, so history_ has no gaps and Stop writes it back from slot 0.
    if (!entry.empty()) history_.push_back(std::move(entry));
  }
}

void TKXCore::FindDefaultServer() {
  // Server codes are ASCII; a linear search finds the entry in any order of the list.
  const std::string name = GetDefaultServerName();
  default_server_ = -1;
  if (name.empty()) return;
  // Compares without regard to ASCII case, independent of the locale: 'a' (97) folds to 'A' (65).
  // Passing both end iterators makes names of different length unequal.
  const auto same = [](const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
      return fold(x) == fold(y);
    });
  };
  for (size_t i = 0; i < server_list_.size(); ++i) {
    if (same(server_list_[i], name)) {
      default_server_ = static_cast<int>(i);
      return;
    }
  }
}

void TKXCore::Stop() {
  if (!Started()) return;
  const KXHandle h = handle();
  // First: no packet may reach a handler record from here on.
  StopStep("removing the media tap", [&] { engine_.KXSetTrackCallBack(h, nullptr, nullptr); });
  {
    // Walks a copy because CoreStopping may change listeners_; the search in the live list skips a
    // client that was unregistered meanwhile and may be gone. Each call has its own StopStep, so
    // one that throws does not keep the others from being told.
    const std::vector<CoreClient*> listeners = listeners_;
    for (CoreClient* client : listeners) {
      if (std::find(listeners_.begin(), listeners_.end(), client) == listeners_.end()) continue;
      if (auto* listener = dynamic_cast<ICoreListener*>(client)) {
        StopStep("a listener's CoreStopping", [&] { listener->CoreStopping(); });
      }
    }
  }
  // Cleared only after the listeners ran, so they can still use Process while stopping. From here
  // Process returns kNotStartedResult, and the remaining steps use the local h.
  started_.store(false, std::memory_order_release);
  StopStep("KXStopSender", [&] { engine_.KXStopSender(h); });
  StopStep("KXSetHistory", [&] {
    // Zeroed, so slots beyond the current history are saved as empty and older entries do not come
    // back.
    char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES] = {};
    for (size_t i = 0; i < kMaxHistoryEntries && i < history_.size(); ++i) {
      CopyToBuffer(history_[i], entries[i], KX_HISTORY_ENTRY_BYTES);
    }
    engine_.KXSetHistory(h, entries);
  });
  StopStep("KXSetFlags", [&] {
    KXFlags flags{};
    flags.PreciseScaling = quality_scale_ ? 1 : 0;
    flags.DisableDirect = disable_direct_ ? 1 : 0;
    flags.FontSize = flags_.int1;
    flags.SelfX = flags_.int2;
    flags.SelfY = flags_.int3;
    flags.MyColor = flags_.int4;
    flags.Saturation = flags_.int5;
    flags.RenderAudioVolume = play_volume_;
    flags.DisableScreenSaver = disable_screen_saver_ ? 1 : 0;
    flags.LMode = jitter_ ? 1 : 0;
    engine_.KXSetFlags(h, &flags);
  });
  StopStep("KXSetSkinName",
           [&] { engine_.KXSetSkinName(h, QFile::encodeName(skin_name_).constData()); });
  StopStep("KXRelease", [&] { engine_.KXRelease(h); });
  handle_.store(nullptr, std::memory_order_release);
  // The hooks stay in the list, so a later Start and Stop runs them again.
  for (const auto& hook : engine_released_hooks_) StopStep("an engine-released hook", hook);
  // No engine thread is left inside a tap record.
  track_records_.clear();
}

int TKXCore::Process(int op, const std::string& path, kx::Variant* value) {
  // Returns without touching *value, so a caller's preset survives.
  if (!Started()) return kNotStartedResult;
  return engine_.KXProcess(handle(), op, path.c_str(), value);
}

void TKXCore::RegisterClient(CoreClient* client) {
  if (client != nullptr) listeners_.push_back(client);
}

// Removes one entry only: a client registered twice stays listed once.
void TKXCore::UnregisterClient(CoreClient* client) {
  const auto it = std::find(listeners_.begin(), listeners_.end(), client);
  if (it != listeners_.end()) listeners_.erase(it);
}

void TKXCore::AddEngineReleasedHook(std::function<void()> hook) {
  if (hook) engine_released_hooks_.push_back(std::move(hook));
}

void TKXCore::SetOnNotifyTrack(TNotifyTrack handler) {
  on_notify_track_ = std::move(handler);
  if (Started()) InstallTrackHandler();
}

void TKXCore::InstallTrackHandler() {
  if (!on_notify_track_) {
    engine_.KXSetTrackCallBack(handle(), nullptr, nullptr);
    return;
  }
  // Each record is allocated on its own, so its address, which the engine holds, stays the same
  // when the vector grows. Replaced records are kept because an engine thread may still be running
  // one.
  track_records_.push_back(std::make_unique<TrackRecord>(TrackRecord{this, on_notify_track_}));
  engine_.KXSetTrackCallBack(handle(), &TKXCore::CoreTrackProc, track_records_.back().get());
}

int TKXCore::CoreTrackProc(void* user, int type, int length, const uint8_t* data,
                           const char* stream) {
  // On an engine thread: nothing may escape into the engine.
  const auto* record = static_cast<const TrackRecord*>(user);
  if (record == nullptr || !record->handler) return 0;
  try {
    record->handler(*record->core, type, length, data, stream);
  } catch (...) {
  }
  return 0;
}

// The table is read as [old state][new state]: csLoggedIn to csCalling is row 2, column 3, giving
// transition 5. Closing and unchanged states return before the throw.
void TKXCore::SetCallState(TKXCallState state) {
  if (closing_ || state == state_) return;
  if (state_ == csCalling && state == csLoggedIn) {
    throw std::logic_error("Not valid call break !!!");
  }
  // The transition of each change; 0 (trInvalid) still changes the state.
  static constexpr uint8_t kTransitions[6][6] = {
      {0, 1, 0, 0, 0, 0},  // from csOffline
      {2, 0, 3, 0, 0, 0},  // from csConnected
      {0, 4, 0, 5, 0, 0},  // from csLoggedIn
      {0, 0, 0, 0, 7, 0},  // from csCalling
      {0, 0, 0, 0, 0, 8},  // from csInConference
      {0, 0, 9, 0, 0, 0},  // from csEnding
  };
  const auto transition = static_cast<TKXTransition>(kTransitions[state_][state]);
  // Set before the event, so a handler that reads State() sees the new state.
  state_ = state;
  if (OnModeChange) OnModeChange(*this, transition);
}

void TKXCore::BreakCall(TCallBreakReason reason) {
  if (closing_ || state_ != csCalling) return;
  // Written directly, since SetCallState throws for this very change.
  state_ = csLoggedIn;
  if (OnCallBreak) OnCallBreak(*this, reason);
}

void TKXCore::Warn(TWarningNotify warning) {
  if (OnWarning) OnWarning(*this, warning);
}

}  // namespace brisvane
