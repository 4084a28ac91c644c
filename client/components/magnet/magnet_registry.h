#pragma once

// MagnetRegistry: the magnets that are active, in the order they became active, and the
// program's main window. The program has one (Process()); tests make their own.
//
// Threads: the main thread.

#include <vector>

namespace brisvane {

class Magnet;
class MagnetWindow;

class MagnetRegistry {
 public:
  MagnetRegistry() = default;
  MagnetRegistry(const MagnetRegistry&) = delete;
  MagnetRegistry& operator=(const MagnetRegistry&) = delete;

  // The process-wide registry of the program's windows.
  static MagnetRegistry& Process();

  const std::vector<Magnet*>& Active() const { return active_; }
  void Add(Magnet* magnet);
  void Remove(const Magnet* magnet);

  // The main window (not owned; null for none). It must outlive its registration.
  MagnetWindow* MainWindow() const { return main_window_; }
  void SetMainWindow(MagnetWindow* window) { main_window_ = window; }
  bool IsMainWindow(const MagnetWindow& window) const;

 private:
  std::vector<Magnet*> active_;
  MagnetWindow* main_window_ = nullptr;
};

}  // namespace brisvane
