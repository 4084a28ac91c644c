/*
 * Keeps the active magnets, without owning them, in activation order, which SnapRect walks
 * backwards.
 */
#include "client/components/magnet/magnet_registry.h"

#include <algorithm>

#include "client/components/magnet/magnet.h"

namespace brisvane {

MagnetRegistry& MagnetRegistry::Process() {
  static MagnetRegistry registry;
  return registry;
}

void MagnetRegistry::Add(Magnet* magnet) {
  if (std::find(active_.begin(), active_.end(), magnet) == active_.end()) {
    active_.push_back(magnet);
  }
}

void MagnetRegistry::Remove(const Magnet* magnet) { std::erase(active_, magnet); }

bool MagnetRegistry::IsMainWindow(const MagnetWindow& window) const {
  // Compares identities rather than addresses, because the main window and a magnet may be
  // different objects for one window.
  return main_window_ != nullptr && main_window_->Identity() == window.Identity();
}

}  // namespace brisvane
