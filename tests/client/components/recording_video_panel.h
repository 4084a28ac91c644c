#pragma once

// A video panel that notes what it is told, in a log the test shares with other recorders.

#include <string>
#include <vector>

#include "client/components/videopanel/tvideo_panel.h"

namespace brisvane::testing {

class RecordingVideoPanel : public TVideoPanel {
 public:
  RecordingVideoPanel(std::string name, std::vector<std::string>& log, QWidget* parent = nullptr)
      : TVideoPanel(parent), name_(std::move(name)), log_(log) {}

  void StopVideo() override {
    log_.push_back(name_ + ".StopVideo");
    TVideoPanel::StopVideo();
  }
  void SetRenderer(KXRendererProc procedure, uintptr_t instance) override {
    log_.push_back(name_ + ".SetRenderer");
    TVideoPanel::SetRenderer(procedure, instance);
  }
  void StartVideo() override {
    log_.push_back(name_ + ".StartVideo");
    TVideoPanel::StartVideo();
  }
  void Invalidate() override {
    log_.push_back(name_ + ".Invalidate");
    TVideoPanel::Invalidate();
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace brisvane::testing
