#pragma once

// TMultiConfParticapants: the participant slots of the group layout, in order (the frame makes
// eight).
//
// Threads: the main thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "client/components/multiconf/tmulti_conf_particapant.h"

namespace brisvane {

class TMultiConfParticapants {
 public:
  explicit TMultiConfParticapants(TMultiConfHandler& handler) : handler_(handler) {}

  TMultiConfParticapant& Add() {
    items_.push_back(std::make_unique<TMultiConfParticapant>(handler_));
    return *items_.back();
  }
  size_t Count() const { return items_.size(); }
  TMultiConfParticapant& Items(size_t index) const { return *items_[index]; }

 private:
  TMultiConfHandler& handler_;
  std::vector<std::unique_ptr<TMultiConfParticapant>> items_;
};

}  // namespace brisvane
