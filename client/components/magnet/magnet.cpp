/*
 * Snaps a window to its neighbours, the main window and the work area, and binds touching windows
 * into clusters. SnapRect adjusts a proposed position and gathers candidates, which JoinClusters
 * then turns into cluster members. A drag runs EnterMove, ProposeMove for the proposed positions,
 * then ExitMove. Each magnet keeps its own list of plain pointers, so joining, leaving and
 * deactivating must also update the lists of the others.
 */
#include "client/components/magnet/magnet.h"

#include <algorithm>

#include "client/components/magnet/snap_rule.h"

namespace brisvane {
namespace {

bool Holds(const std::vector<Magnet*>& list, const Magnet* magnet) {
  return std::find(list.begin(), list.end(), magnet) != list.end();
}

}  // namespace

Magnet::Magnet(MagnetRegistry& registry) : registry_(registry), cluster_{this} {}

// Deactivating touches only the other magnets, never this one's window, so it is safe here
// after the derived part is gone.
Magnet::~Magnet() { SetActive(false); }

void Magnet::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) {
    registry_.Add(this);
    return;
  }
  if (Clustered()) LeaveCluster();
  candidates_.clear();
  moving_ = false;
  registry_.Remove(this);
  // Another magnet may still hold this one as a candidate of its current move.
  for (Magnet* other : registry_.Active()) other->Forget(this);
}

void Magnet::SetClusterIndex(int32_t index) {
  if (index == cluster_index_) return;
  cluster_index_ = index;
  if (Clustered()) LeaveCluster();
}

void Magnet::SetSnapOptions(TSnapOptions options) {
  // Checked only when the options are set; SnapRect compares identities again, which covers a main
  // window registered later.
  if (registry_.IsMainWindow(*this)) options &= ~TSnapOptions{soInMainForm};
  snap_options_ = options;
}

void Magnet::SetEnableClustering(bool on) {
  if (on == enable_clustering_) return;
  enable_clustering_ = on;
  if (!on && Clustered()) LeaveCluster();
}

void Magnet::SnapRect(MagnetPoint& position, int32_t width, int32_t height) {
  if (snap_options_ == 0) return;
  const MagnetPoint from = Bounds().top_left();
  const MagnetPoint displacement{position.x - from.x, position.y - from.y};

  if (snap_options_ & soMagnet) {
    const std::vector<Magnet*>& active = registry_.Active();
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
      Magnet* other = *it;
      if (Holds(cluster_, other) || other->group_index_ != group_index_ || !other->IsShown()) {
        continue;
      }
      if (SnapToRect(position, width, height, other->Bounds(), range_, true)) {
        AddCandidate(other);
      }
    }
  }

  if (Clustered() && moving_ && cluster_snapping_ && move_cluster_) {
    // The members go where the displacement takes them; what they meet there may join the
    // cluster when the move ends.
    const std::vector<Magnet*> members = cluster_;
    for (Magnet* member : members) {
      if (member == this) continue;
      const MagnetRect bounds = member->Bounds();
      MagnetPoint proposed{bounds.left + displacement.x, bounds.top + displacement.y};
      // Only the candidates are kept: the member's snapped position is dropped, and ProposeMove
      // moves the member by this window's own displacement.
      member->SnapRect(proposed, bounds.width(), bounds.height());
      for (Magnet* candidate : member->candidates_) AddCandidate(candidate);
      member->candidates_.clear();
    }
  }

  if ((snap_options_ & soInMainForm) && moving_) {
    if (MagnetWindow* main = registry_.MainWindow();
        main != nullptr && main->Identity() != Identity()) {
      MagnetRect target = main->Bounds();
      // A window that overlaps the main one snaps to its client area, a separate one to its outer
      // edges. The present bounds decide, not the proposed position.
      if (Intersects(Bounds(), target)) target = main->ClientArea();
      SnapToRect(position, width, height, target, range_, false);
    }
  }

  // Tried last, so near a screen edge the work area overrides an earlier pull.
  if (snap_options_ & soInScreen) {
    SnapToRect(position, width, height, WorkArea(), range_, false);
  }
}

void Magnet::JoinClusters(bool touch_test) {
  if (!candidates_.empty() && enable_clustering_) {
    const MagnetRect bounds = Bounds();
    for (Magnet* candidate : candidates_) {
      if (touch_test && !Touches(bounds, candidate->Bounds())) continue;
      if (candidate->cluster_index_ != cluster_index_) continue;
      for (Magnet* member : candidate->cluster_) {
        if (member->enable_clustering_) AddToCluster(member);
      }
    }
    // If this cluster is A and B and a candidate brings C and D, all four lists end up with all
    // four. Walking this list meanwhile is valid because it already holds its members, so adding
    // them again changes nothing.
    for (Magnet* member : cluster_) {
      for (Magnet* other : cluster_) member->AddToCluster(other);
    }
  }
  candidates_.clear();
}

void Magnet::LeaveCluster() {
  for (Magnet* member : cluster_) {
    if (member == this) continue;
    std::erase(member->cluster_, this);
    const MagnetRect member_bounds = member->Bounds();
    // Contact is tested pair by pair: when B leaves a row A B C, A and C do not touch, so each
    // ends up alone.
    std::erase_if(member->cluster_, [&](Magnet* other) {
      return other != member && !Touches(member_bounds, other->Bounds());
    });
  }
  cluster_.assign(1, this);
}

void Magnet::EnterMove() {
  if (!active_) return;
  move_start_bounds_ = Bounds();
  last_position_ = move_start_bounds_.top_left();
  moving_ = true;
}

bool Magnet::ProposeMove(MagnetPoint& position, int32_t width, int32_t height, bool ctrl_held) {
  if (!active_ || !moving_) return false;
  if (width != move_start_bounds_.width() || height != move_start_bounds_.height()) return false;
  // Ctrl inverts AutoSnap: it suspends snapping when that is on and enables it when off.
  const bool snapping = auto_snap_ != ctrl_held;
  if (!snapping) {
    if (Clustered()) LeaveCluster();
    return false;
  }
  SnapRect(position, width, height);
  if (move_cluster_) {
    // Measured after snapping, so the members keep their distance: if x was 100 and snaps to 112,
    // they shift by 12.
    const MagnetPoint displacement{position.x - last_position_.x, position.y - last_position_.y};
    for (Magnet* member : cluster_) {
      if (member == this) continue;
      const MagnetPoint at = member->Bounds().top_left();
      member->MoveTo({at.x + displacement.x, at.y + displacement.y});
    }
  } else if (Clustered()) {
    LeaveCluster();
  }
  last_position_ = position;
  if (immediate_cluster_) JoinClusters();
  return true;
}

void Magnet::ExitMove() {
  if (!active_) return;
  JoinClusters();
  move_start_bounds_ = Bounds();
  moving_ = false;
}

void Magnet::SizeChanged(MagnetPoint& position, int32_t width, int32_t height) {
  if (!active_ || moving_) return;
  candidates_.clear();
  if (Clustered()) LeaveCluster();
  for (Magnet* other : registry_.Active()) {
    if (other == this || other->group_index_ != group_index_ || !other->IsShown()) continue;
    const MagnetRect target = other->Bounds();
    if (!SnapToRect(position, width, height, target, range_, true) || Clustered()) continue;
    const MagnetRect shared =
        Intersection(Grown(MagnetRect::At(position, width, height), range_), target);
    // With a range of 15, a window flush beside the target shares a strip 15 wide once grown,
    // which is below 16 and passes. A shared part of 40 by 40 fails both tests.
    if (shared.width() < kEdgeOverlapWidthLimitPx || shared.height() <= kEdgeOverlapMaxHeightPx) {
      AddCandidate(other);
    }
  }
  // The new position is only handed back to the caller, so Bounds() may still give the old place;
  // the edge test above stands in for the touch test.
  if (!candidates_.empty() && enable_clustering_) JoinClusters(false);
  candidates_.clear();
}

void Magnet::Shown() {
  if (!active_) return;
  const bool was_moving = moving_;
  // SnapRect considers the main window only during a move, so the flag is raised for this call.
  // Joining follows MoveTo because it tests the placed bounds.
  moving_ = true;
  const MagnetRect bounds = Bounds();
  MagnetPoint position = bounds.top_left();
  SnapRect(position, bounds.width(), bounds.height());
  MoveTo(position);
  JoinClusters();
  moving_ = was_moving;
}

void Magnet::AddCandidate(Magnet* magnet) {
  if (!Holds(candidates_, magnet)) candidates_.push_back(magnet);
}

void Magnet::AddToCluster(Magnet* magnet) {
  if (!Holds(cluster_, magnet)) cluster_.push_back(magnet);
}

void Magnet::Forget(const Magnet* gone) {
  std::erase(candidates_, gone);
  // A magnet's own entry stays, since its cluster must always contain itself.
  if (gone != this) std::erase(cluster_, gone);
}

}  // namespace brisvane
