/*
 * Holds the single shared instance, constructed thread-safely on the first call.
 */
#include "engine/media/audio/playback/system_volume.h"

namespace morvelta {

SystemVolume& SystemVolume::Instance() {
  static SystemVolume volume;
  return volume;
}

}  // namespace morvelta
