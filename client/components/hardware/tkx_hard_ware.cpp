#include "client/components/hardware/tkx_hard_ware.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <algorithm>
#include <exception>

#include "client/components/common/data_folders.h"
#include "client/components/core/core_constants.h"
#include "client/components/videopanel/render_sink_pool.h"

namespace brisvane {

TKXHardWare::TKXHardWare() : avi_player_(std::make_unique<TAVIPlayer>()) { SetUp(); }

TKXHardWare::TKXHardWare(const kx::Clock& clock, PlaybackTick& tick)
    : avi_player_(std::make_unique<TAVIPlayer>(clock, tick)) {
  SetUp();
}

void TKXHardWare::SetUp() {
  avi_player_->SetPlayType(ptCyclic);
  avi_player_->OnVideoData = [this](const uint8_t* data, uint32_t size) {
    AviVideoData(data, size);
  };
  SetAviFileName(QDir(UserDataFolder()).filePath(kDefaultAviFileName));
}

TKXHardWare::~TKXHardWare() {
  avi_player_->Stop();
  if (core_ != nullptr) core_->UnregisterClient(this);
}

void TKXHardWare::SetCore(ICore* core) {
  if (core != core_ && core != nullptr) {
    if (core_ != nullptr) core_->UnregisterClient(this);
    core_ = core;
    core_->RegisterClient(this);
    // The panels' render sinks outlive them until the engine lets go of them.
    RenderSinkPool::FreeWhenEngineReleased(*core_);
  }
  for (TKXDevice* slot : slots_) slot->SetCore(core_);
}

void TKXHardWare::RemoveSlot(TKXDevice* slot) {
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
}

void TKXHardWare::RefreshDevices() {
  cameras_.Refresh();
  microphones_.Refresh();
  play_devices_.Refresh();
}

void TKXHardWare::CoreStarted() {
  RefreshDevices();
  for (TKXDevice* slot : slots_) {
    // A slot that cannot register (a camera without a panel) does not keep the others out.
    try {
      slot->Register();
    } catch (const std::exception& e) {
      qWarning("TKXHardWare: slot %s: %s", slot->Name().c_str(), e.what());
    }
  }
}

void TKXHardWare::CoreStopping() {
  // Its thread calls into the engine: it ends before the engine does.
  avi_player_->Stop();
  for (TKXDevice* slot : slots_) slot->Unregister();
}

void TKXHardWare::AviVideoData(const uint8_t* data, uint32_t size) {
  if (core_ == nullptr) return;
  // The length first, as the engine reads it: it refuses a frame shorter than the format's.
  kx::Variant frame = kx::Variant::Array(
      {kx::Variant::I4(static_cast<int32_t>(size)), kx::Variant::FromPointer(data)});
  core_->Process(kOpExecute, std::string("Sender\\") + kAviVideoSlotName + "\\PushData", &frame);
}

void TKXHardWare::SetAviFileName(const QString& name) {
  avi_file_name_ = name;
  avi_player_->SetName(QFile::encodeName(name).toStdString());
}

}  // namespace brisvane
