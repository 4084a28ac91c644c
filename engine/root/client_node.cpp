#include "engine/root/client_node.h"

#include <cstring>
#include <memory>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/media/audio/echo/echo_control.h"
#include "engine/media/video/render/describe_direct_draw.h"
#include "engine/root/root_paths.h"
#include "engine/session/transport_forwarder.h"
#include "platform/audio/audio_backend.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/system_random.h"
#include "platform/video/system_capture_backend.h"

namespace morvelta {

ClientNode::ClientNode(const char* root_name, const KXWindow* host, ProcessSettings& settings)
    : EngineNode(kNodeName, nullptr, root_name, /*own_key=*/true), settings_(settings) {
  if (host != nullptr) host_ = *host;
  // Created in this order: the process's echo control, the session as child "Protocol",
  // the sender as child "Sender", the receivers as child "Receivers" (given the session and
  // the sender's key-frame signals, which the sender owns).
  settings_.InstallEchoControl(
      std::make_unique<EchoControl>(kx::SystemClock::Get(), kx::SystemRandom::Get()));
  transport_ = std::make_unique<TransportForwarder>();
  session_ = std::make_unique<BrokerSession>(this, *transport_, kx::SystemClock::Get(),
                                             kx::SystemRandom::Get());
  media_session_ = std::make_unique<BrokerMediaSession>(*session_);
  sender_ = std::make_unique<SenderNode>(
      this, SenderContext{kx::SystemClock::Get(), settings_, kx::SystemCaptureBackend(),
                          kx::AudioBackend::Default(), *settings_.echo_control()});
  receivers_ = std::make_unique<ReceiversNode>(
      this, media_session_.get(), sender_->signals(),
      ReceiversContext{kx::SystemClock::Get(), settings_, kx::AudioBackend::Default(),
                       *settings_.echo_control(), kx::SystemRandom::Get()});
  CollectDeviceLists();
  // The session keeps its own copies for the reports it sends at each link-up.
  session_->SetDeviceList(BrokerSession::kAudioCaptureList, device_lists_[kAudioCaptureList]);
  session_->SetDeviceList(BrokerSession::kAudioRenderList, device_lists_[kAudioRenderList]);
  session_->SetDeviceList(BrokerSession::kVideoCaptureList, device_lists_[kVideoCaptureList]);
  // The multimedia timer period request has nothing to do here: the engine's waits keep
  // their own time.
}

ClientNode::~ClientNode() {
  // Deleted in this order: receivers, sender, session, echo control. The receivers reach the
  // sender's key-frame signals, and both reach the session. The Client key and the child map
  // go with the EngineNode part.
  receivers_.reset();
  sender_.reset();
  media_session_.reset();
  session_.reset();
  transport_.reset();
  settings_.RemoveEchoControl();
}

int ClientNode::Start() {
  LoadSettings();
  int flags = 0;
  kx::Variant device;
  if (Process(kOpGet, root_paths::kPlaybackDevice, &device) == kNodeDone &&
      device.type() == kx::VT_BSTR && !device.bstr().empty()) {
    flags |= KXF_PLAYBACK_DEVICE;
  }
  return flags;
}

int ClientNode::OnCommand(int op, const char* command, kx::Variant* value) {
  switch (op) {
    case kOpLoadValue:
      if (value == nullptr) return kNodeBadArgument;
      // A missing value leaves the variant as it came; the answer is "done" either way.
      LoadValue(command, value);
      return kNodeDone;
    case kOpSaveValue:
      if (value == nullptr) return kNodeBadArgument;
      SaveValue(command, *value);
      return kNodeDone;
    default:
      return kNodeUnknownCommand;
  }
}

void ClientNode::CollectDeviceLists() {
  device_lists_[kAudioCaptureList] = CollectDeviceList(root_paths::kAudioCaptureList);
  device_lists_[kAudioRenderList] = CollectDeviceList(root_paths::kAudioRenderList);
  device_lists_[kVideoCaptureList] = CollectDeviceList(root_paths::kVideoCaptureList);
}

std::string ClientNode::CollectDeviceList(const char* path) {
  kx::Variant ignored;
  // Executing the path refreshes the list; only a refreshed list is read.
  if (Process(kOpExecute, path, &ignored) != kNodeDone) return std::string();
  kx::Variant names;
  if (Process(kOpGet, path, &names) != kNodeDone) return std::string();
  return FormatDeviceList(names);
}

std::string FormatDeviceList(const kx::Variant& names) {
  std::string text;
  if (!names.IsArrayOfVariants()) return text;
  for (const kx::Variant& name : names.array()) {
    if (name.type() != kx::VT_BSTR) continue;
    // Whole lines only: a name cut in the middle would name no device.
    const std::size_t line_chars = name.bstr().size() + 3;
    if (text.size() + line_chars > ClientNode::kMaxDeviceListChars) break;
    text += ' ';
    text += name.bstr();
    text += " \n";
  }
  return text;
}

void ClientNode::LoadSettings() {
  ConfigKey* key = config_key();
  char render_name[EngineNode::kMaxNameChars + 1] = {};
  if (key != nullptr && key->GetValue(render_name, sizeof render_name, ConfigKey::kText,
                                      config::kRenderAudioName) > 0) {
    render_name[sizeof render_name - 1] = '\0';
    kx::Variant name = kx::Variant::Bstr(render_name);
    Process(kOpSet, root_paths::kPlaybackDevice, &name);
  }
  if (receivers_) receivers_->playback().OpenPlaybackDevice(0, nullptr);

  self_x_ = ReadNumber(config::kSelfX, config::kDefaultSelfPosition);
  self_y_ = ReadNumber(config::kSelfY, config::kDefaultSelfPosition);
  my_color_ = ReadNumber(config::kMyColor, config::kDefaultMyColor);
  font_size_ = ReadNumber(config::kFontSize, config::kDefaultFontSize);
  precise_scaling_ = ReadNumber(config::kPreciseScaling, config::kDefaultPreciseScaling) != 0;
  disable_direct_ = ReadNumber(config::kDisableDirect, config::kDefaultDisableDirect) != 0;
  disable_screen_saver_ =
      ReadNumber(config::kDisableScreenSaver, config::kDefaultDisableScreenSaver) != 0;

  settings_.set_saturation(ReadNumber(config::kSaturation, config::kDefaultSaturation));

  kx::Variant volume =
      kx::Variant::I4(ReadNumber(config::kRenderAudioVolume, config::kDefaultRenderAudioVolume));
  Process(kOpSet, root_paths::kSystemVolume, &volume);

  settings_.set_lmode(ReadNumber(config::kLMode, config::kDefaultLMode));
  settings_.set_disable_direct(disable_direct_);

  if (session_) session_->Start(&host_, DescribeDirectDraw());
}

int32_t ClientNode::ReadNumber(const char* name, int32_t fallback) const {
  const ConfigKey* key = config_key();
  int32_t value = 0;
  if (key == nullptr || key->GetValue(&value, sizeof value, ConfigKey::kNumber, name) <= 0) {
    return fallback;
  }
  return value;
}

bool ClientNode::WriteNumber(const char* name, int32_t value) {
  ConfigKey* key = config_key();
  return key != nullptr && key->SetValue(&value, sizeof value, ConfigKey::kNumber, name);
}

bool ClientNode::WriteText(const char* name, const char* text) {
  ConfigKey* key = config_key();
  const int size = static_cast<int>(std::strlen(text)) + 1;
  return key != nullptr && key->SetValue(text, size, ConfigKey::kText, name);
}

}  // namespace morvelta
