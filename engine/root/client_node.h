#pragma once

// ClientNode: the root of the engine tree ("Client") and the engine handle of the exports.
// It keeps the program's display settings (the KXFlags words it owns), the history and
// skin name in Software\<root>\Client, loads the process settings at start, and owns the
// session, the sender and the receivers.
//
// Threads: created, used and deleted on the program's main thread (the exports). Requests
// routed through it may come from engine threads; OnCommand touches only the store, which
// guards itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/receivers/receivers_node.h"
#include "engine/media/sender/sender_node.h"
#include "engine/session/broker_media_session.h"
#include "engine/session/broker_session.h"
#include "engine/session/transport_port.h"
#include "morvelta/morvelta.h"

namespace morvelta {

class ClientNode : public EngineNode {
 public:
  static constexpr char kNodeName[] = "Client";
  // Each device-list text, without its NUL.
  static constexpr std::size_t kMaxDeviceListChars = 1023;

  enum DeviceListKind : int {
    kAudioCaptureList = 0,
    kAudioRenderList = 1,
    kVideoCaptureList = 2,
    kDeviceListKinds = 3,
  };

  // `root_name` null keeps the current settings root; otherwise it becomes the root and an
  // installer's settings are copied at a user's first start. `host` (may be null) is
  // copied. Collects the device lists for the session's hardware report.
  ClientNode(const char* root_name, const KXWindow* host, ProcessSettings& settings);
  ~ClientNode() override;

  // Loads the root's settings and starts the session. Returns KXInitialize's flags.
  int Start();

  // op 3 loads the value named `command` of the Client key into `value`, op 4 saves it
  // there; both answer 0 (3 without a value). Anything else: 1.
  int OnCommand(int op, const char* command, kx::Variant* value) override;

  void GetFlags(KXFlags* flags);
  void SetFlags(const KXFlags& flags);

  // Result of the last read: bytes with the NUL, 0 when missing or too long (read as "").
  int GetHistory(char (*entries)[KX_HISTORY_ENTRY_BYTES]);
  // Result of the last write: 1 stored, 0 not.
  int SetHistory(const char (*entries)[KX_HISTORY_ENTRY_BYTES]);
  // Bytes with the NUL; 0 and "" when missing or too long.
  int GetSkinName(char* name);
  // 1 stored, 0 not.
  int SetSkinName(const char* name);

  int32_t font_size() const { return font_size_; }
  int32_t self_x() const { return self_x_; }
  int32_t self_y() const { return self_y_; }
  int32_t my_color() const { return my_color_; }
  bool precise_scaling() const { return precise_scaling_ != 0; }
  bool disable_direct() const { return disable_direct_ != 0; }
  bool disable_screen_saver() const { return disable_screen_saver_ != 0; }
  // Lines " <name> \n"; the session reports them at each link-up.
  const std::string& device_list(DeviceListKind kind) const { return device_lists_[kind]; }
  const KXWindow& host_window() const { return host_; }
  // The session ("Protocol"); null only when it could not be made.
  BrokerSession* session() const { return session_.get(); }
  // The session as the sender and the receivers reach it.
  MediaSession* media_session() const { return media_session_.get(); }
  // The sender ("Sender").
  SenderNode* sender() const { return sender_.get(); }
  ReceiversNode* receivers() const { return receivers_.get(); }

 private:
  void CollectDeviceLists();
  std::string CollectDeviceList(const char* path);
  void LoadSettings();
  int32_t ReadNumber(const char* name, int32_t fallback) const;
  bool WriteNumber(const char* name, int32_t value);
  bool WriteText(const char* name, const char* text);

  ProcessSettings& settings_;
  KXWindow host_{};

  uint8_t disable_screen_saver_ = 0;
  uint8_t precise_scaling_ = 0;
  uint8_t disable_direct_ = 0;
  int32_t font_size_ = config::kDefaultFontSize;
  int32_t self_x_ = config::kDefaultSelfPosition;
  int32_t self_y_ = config::kDefaultSelfPosition;
  int32_t my_color_ = config::kDefaultMyColor;

  std::array<std::string, kDeviceListKinds> device_lists_;

  // The session ("Protocol"), the sender ("Sender") and the receivers ("Receivers") are
  // owned here, created in that order after the echo control (the receivers need the
  // sender's key-frame signals) and deleted receivers, sender, session, echo control. The
  // session's way to the transport outlives it.
  std::unique_ptr<TransportPort> transport_;
  std::unique_ptr<BrokerSession> session_;
  // The session's side the media layer sees; made with the session, deleted just before it.
  std::unique_ptr<BrokerMediaSession> media_session_;
  std::unique_ptr<SenderNode> sender_;
  std::unique_ptr<ReceiversNode> receivers_;
};

// The device-list text of an answer to a list get: " <name> \n" for each text element, whole
// lines only, at most ClientNode::kMaxDeviceListChars characters.
std::string FormatDeviceList(const kx::Variant& names);

}  // namespace morvelta
