// The KXFlags record of the root: the words the node keeps, the process values, and the
// playback volume.

#include "engine/core/config/config_values.h"
#include "engine/root/client_node.h"
#include "engine/root/root_paths.h"

namespace morvelta {

void ClientNode::GetFlags(KXFlags* flags) {
  flags->PreciseScaling = precise_scaling_;
  flags->DisableDirect = disable_direct_;
  flags->FontSize = font_size_;
  flags->SelfX = self_x_;
  flags->SelfY = self_y_;
  flags->MyColor = my_color_;
  flags->Saturation = settings_.saturation();

  // As KXProcess would hand it out: an unanswered get reads 0.
  kx::Variant volume;
  int32_t volume_value = 0;
  if (Process(kOpGet, root_paths::kSystemVolume, &volume) != kNodeDone ||
      !volume.ReadInteger(&volume_value)) {
    volume_value = 0;
  }
  flags->RenderAudioVolume = volume_value;

  flags->DisableScreenSaver = disable_screen_saver_;
  flags->LMode = settings_.lmode();
  // MicrophoneVolume and CameraFPS stay as they are: the capture nodes that could answer
  // sit below sources the program names, and the program does not read the two words.
}

void ClientNode::SetFlags(const KXFlags& flags) {
  precise_scaling_ = flags.PreciseScaling != 0;
  WriteNumber(config::kPreciseScaling, precise_scaling_);
  disable_direct_ = flags.DisableDirect != 0;
  WriteNumber(config::kDisableDirect, disable_direct_);
  font_size_ = flags.FontSize;
  WriteNumber(config::kFontSize, font_size_);
  self_x_ = flags.SelfX;
  WriteNumber(config::kSelfX, self_x_);
  self_y_ = flags.SelfY;
  WriteNumber(config::kSelfY, self_y_);
  my_color_ = flags.MyColor;
  WriteNumber(config::kMyColor, my_color_);
  // These three take effect at the next start; the running values change through their
  // own exports and the volume command.
  WriteNumber(config::kSaturation, flags.Saturation);
  WriteNumber(config::kRenderAudioVolume, flags.RenderAudioVolume);
  disable_screen_saver_ = flags.DisableScreenSaver != 0;
  WriteNumber(config::kDisableScreenSaver, disable_screen_saver_);
  WriteNumber(config::kLMode, flags.LMode);
}

}  // namespace morvelta
