#pragma once

// A magnet over a window that is only a rectangle: what the window manager would report, and
// where the magnet moved it.

#include "client/components/magnet/magnet.h"

namespace brisvane {

class FakeMagnet : public Magnet {
 public:
  FakeMagnet(MagnetRegistry& registry, MagnetRect bounds) : Magnet(registry), bounds_(bounds) {
    SetActive(true);
  }
  ~FakeMagnet() override { SetActive(false); }

  MagnetRect Bounds() const override { return bounds_; }
  MagnetRect ClientArea() const override { return client_area_.IsEmpty() ? bounds_ : client_area_; }
  MagnetRect WorkArea() const override { return work_area_; }
  bool IsShown() const override { return shown_; }
  void MoveTo(MagnetPoint top_left) override {
    bounds_ = MagnetRect::At(top_left, bounds_.width(), bounds_.height());
  }
  const void* Identity() const override { return this; }

  // The user's drag, as the caption reports it: one proposed position per step.
  void Drag(std::initializer_list<MagnetPoint> steps, bool ctrl = false) {
    EnterMove();
    for (MagnetPoint proposed : steps) {
      MagnetPoint position = proposed;
      MoveTo(ProposeMove(position, bounds_.width(), bounds_.height(), ctrl) ? position : proposed);
    }
    ExitMove();
  }

  // The window's size changed outside a move; the magnet may move it.
  void Resize(int32_t width, int32_t height) {
    bounds_ = MagnetRect::At(bounds_.top_left(), width, height);
    MagnetPoint position = bounds_.top_left();
    SizeChanged(position, width, height);
    MoveTo(position);
  }

  MagnetRect bounds_;
  MagnetRect client_area_;
  // Far away unless a test wants the screen's edges.
  MagnetRect work_area_{-100000, -100000, 100000, 100000};
  bool shown_ = true;
};

}  // namespace brisvane
