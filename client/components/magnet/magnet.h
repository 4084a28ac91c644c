#pragma once

// Magnet: window snapping for one top-level window, without Qt. While the user drags the
// window, its edges snap to the other active magnet windows of its group, to the screen's
// work area and, optionally, into the main window's client area; windows whose edges touch
// form a cluster, which the main window can move along with itself.
//
// The window's owner reports its move loop (EnterMove, ProposeMove, ExitMove), size changes
// outside a move and its showing; a concrete magnet supplies the window (MagnetWindow).
// Nothing happens while the magnet is not active.
//
// Threads: the main thread owns every magnet and the registry it joins.

#include <cstdint>
#include <vector>

#include "client/components/magnet/magnet_constants.h"
#include "client/components/magnet/magnet_rect.h"
#include "client/components/magnet/magnet_registry.h"
#include "client/components/magnet/magnet_window.h"

namespace brisvane {

class Magnet : public MagnetWindow {
 public:
  explicit Magnet(MagnetRegistry& registry);
  // Derived classes deactivate in their destructor, while the window is still theirs.
  ~Magnet() override;
  Magnet(const Magnet&) = delete;
  Magnet& operator=(const Magnet&) = delete;

  // ---- Properties -------------------------------------------------------------------------

  bool Active() const { return active_; }
  // True joins the active list; False leaves the cluster and the list.
  void SetActive(bool active);
  bool AutoSnap() const { return auto_snap_; }
  void SetAutoSnap(bool on) { auto_snap_ = on; }
  int32_t GroupIndex() const { return group_index_; }
  void SetGroupIndex(int32_t index) { group_index_ = index; }
  int32_t ClusterIndex() const { return cluster_index_; }
  // A change leaves the cluster.
  void SetClusterIndex(int32_t index);
  int32_t Range() const { return range_; }
  void SetRange(int32_t pixels) { range_ = pixels; }
  TSnapOptions SnapOptions() const { return snap_options_; }
  // soInMainForm is dropped on the main window's own magnet.
  void SetSnapOptions(TSnapOptions options);
  bool EnableClustering() const { return enable_clustering_; }
  // False leaves the cluster.
  void SetEnableClustering(bool on);
  bool ClusterSnapping() const { return cluster_snapping_; }
  void SetClusterSnapping(bool on) { cluster_snapping_ = on; }
  bool ImmediateCluster() const { return immediate_cluster_; }
  void SetImmediateCluster(bool on) { immediate_cluster_ = on; }
  bool MoveCluster() const { return move_cluster_; }
  void SetMoveCluster(bool on) { move_cluster_ = on; }

  // ---- State --------------------------------------------------------------------------------

  // Inside the user's move loop.
  bool Moving() const { return moving_; }
  // The cluster holds more than this magnet.
  bool Clustered() const { return cluster_.size() > 1; }
  // Always holds this magnet itself.
  const std::vector<Magnet*>& Cluster() const { return cluster_; }
  // The magnets met during the current snap; cleared when clusters are joined.
  const std::vector<Magnet*>& Candidates() const { return candidates_; }

  // ---- Snapping -----------------------------------------------------------------------------

  // Snaps a proposed position of a window of that size: to the group's other magnet
  // windows (from the last activated to the first; each that pulls becomes a candidate),
  // the cluster's members' own snaps when the cluster moves along, the main window's client
  // area, then the work area.
  virtual void SnapRect(MagnetPoint& position, int32_t width, int32_t height);

  // Candidates that touch this window (all of them without `touch_test`) and share its
  // ClusterIndex bring their clustering members into this cluster, and every member takes in
  // every member. Clears the candidates.
  void JoinClusters(bool touch_test = true);
  // The other members forget this magnet and drop members that no longer touch them; this
  // cluster becomes this magnet alone.
  void LeaveCluster();

  // ---- What the window reports ----------------------------------------------------------

  // The user starts moving the window.
  void EnterMove();
  // A position proposed while moving a window of `size` (width, height). True when the
  // magnet placed the window: `position` holds where it goes (the rest of a moving cluster
  // has already moved along). False: the window goes to the proposed position unchanged.
  bool ProposeMove(MagnetPoint& position, int32_t width, int32_t height, bool ctrl_held);
  // The user let go of the window.
  void ExitMove();
  // The window's size changed outside a move, with its top-left at `position`: adjusts
  // `position` to the group's other windows and joins the clusters of those it now meets
  // along an edge.
  void SizeChanged(MagnetPoint& position, int32_t width, int32_t height);
  // The window was shown: snaps it where it is, moves it there and joins clusters.
  void Shown();

 private:
  void AddCandidate(Magnet* magnet);
  void AddToCluster(Magnet* magnet);
  // Drops every reference to `gone` (an inactive magnet).
  void Forget(const Magnet* gone);

  MagnetRegistry& registry_;
  bool active_ = false;
  bool auto_snap_ = true;
  int32_t group_index_ = 0;
  int32_t cluster_index_ = 0;
  int32_t range_ = kDefaultSnapRangePx;
  TSnapOptions snap_options_ = kDefaultSnapOptions;
  bool enable_clustering_ = true;
  bool cluster_snapping_ = true;
  bool immediate_cluster_ = false;
  bool move_cluster_ = false;

  bool moving_ = false;
  MagnetRect move_start_bounds_;
  MagnetPoint last_position_;
  std::vector<Magnet*> cluster_;
  std::vector<Magnet*> candidates_;
};

}  // namespace brisvane
