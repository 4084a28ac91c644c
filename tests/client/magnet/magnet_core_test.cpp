/*
 * Tests the snapping arithmetic and the cluster bookkeeping without any real window. A FakeMagnet
 * stands for a window as a plain rectangle: its Drag enters a move, proposes each position,
 * applies the answer and leaves the move, while Resize reports a new size. During a move the
 * magnets that pulled are collected as candidates, and at its end those that touch and agree on
 * clustering are joined into one cluster. The magnets of a test share a registry, whose activation
 * order affects the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "client/components/magnet/magnet.h"
#include "client/components/magnet/snap_rule.h"
#include "tests/client/magnet/fake_magnet.h"

namespace brisvane {

// Has to stay outside the unnamed namespace: GoogleTest finds it by argument-dependent lookup in
// the namespace of MagnetPoint.
void PrintTo(const MagnetPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

// Takes a size, not a second corner; right and bottom are exclusive, so Box(100, 100, 200, 150)
// ends at 300 and 250.
MagnetRect Box(int32_t x, int32_t y, int32_t w, int32_t h) { return MagnetRect::At({x, y}, w, h); }

// Compares addresses, so it asks for this very magnet and not for one with equal bounds.
bool Holds(const std::vector<Magnet*>& list, const Magnet* m) {
  return std::find(list.begin(), list.end(), m) != list.end();
}

TEST(SnapRuleTest, EdgesWithinRangeSnapInOrder) {
  const MagnetRect target = Box(100, 100, 200, 150);  // right 300, bottom 250
  struct Case {
    const char* name;
    MagnetPoint from;
    int32_t width, height;
    bool against_window;
    MagnetPoint to;
    bool snapped;
  };
  // The range is 15 and the comparison is strict: a distance of 14 snaps, 15 does not. For the
  // left neighbour, -108 + 200 = 92 lies 8 px from the target's left edge at 100, which gives
  // -100. The overlap cases differ in how much is covered: at (110, 100) the windows share 190 x
  // 150 px and nothing happens, while at (100, 240) they share a strip 10 px high and the window
  // is pushed out.
  const Case cases[] = {
      {"10 px right of the right edge", {310, 100}, 200, 150, true, {300, 100}, true},
      {"15 px right of it stays", {315, 100}, 200, 150, true, {315, 100}, false},
      {"14 px right of it snaps", {314, 100}, 200, 150, true, {300, 100}, true},
      {"10 px into it snaps back out", {290, 100}, 200, 150, true, {300, 100}, true},
      {"10 px below the bottom edge", {100, 260}, 200, 150, true, {100, 250}, true},
      {"right edge to its left edge", {-108, 100}, 200, 150, true, {-100, 100}, true},
      {"in range of an edge but far off the target", {310, 400}, 200, 150, true, {310, 400}, false},
      {"covering half of a window: not pulled", {110, 100}, 200, 150, true, {110, 100}, false},
      {"the same against a work area snaps", {110, 100}, 200, 150, false, {100, 100}, true},
      {"under half of it: pulled out", {100, 240}, 200, 150, true, {100, 250}, true},
      // The first test moves the narrow window to 300; only from there is its right edge
      // near the target's right, and the fourth test takes it to 290.
      {"an earlier test feeds a later one", {312, 100}, 10, 150, true, {290, 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SnapToRect changes the position in place, so both the result and the value are checked;
    // without a snap the position must come back as it was.
    MagnetPoint position = c.from;
    EXPECT_EQ(SnapToRect(position, c.width, c.height, target, 15, c.against_window), c.snapped);
    EXPECT_EQ(position, c.to);
  }
}

TEST(SnapRuleTest, ANegativeOrZeroRangeNeverSnaps) {
  for (int32_t range : {0, -5}) {
    // One pixel off the right edge at 300, and level with the top edge, so even the smallest
    // distances must not count.
    MagnetPoint position{301, 100};
    EXPECT_FALSE(SnapToRect(position, 200, 150, Box(100, 100, 200, 150), range, true));
    EXPECT_EQ(position, (MagnetPoint{301, 100}));
  }
}

TEST(MagnetRectTest, TouchingNeedsExclusiveEdgesToMeet) {
  const MagnetRect a = Box(0, 0, 100, 100);  // right and bottom 100, exclusive
  struct Case {
    const char* name;
    MagnetRect b;
    bool touches;
  };
  // Edges that meet count, even at a single corner, but an overlap of one pixel does not. The box
  // to the left ends at -50 + 50 = 0, exactly where `a` begins.
  const Case cases[] = {
      {"side by side", Box(100, 0, 50, 100), true},
      {"one pixel apart", Box(101, 0, 50, 100), false},
      {"one pixel over", Box(99, 0, 50, 100), false},
      {"below", Box(0, 100, 100, 50), true},
      {"corner to corner", Box(100, 100, 50, 50), true},
      {"to the left", Box(-50, 20, 50, 10), true},
      {"far", Box(300, 300, 10, 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Touches(a, c.b), c.touches);
    // Asked the other way round too, since touching must not depend on the order of the arguments.
    EXPECT_EQ(Touches(c.b, a), c.touches);
  }
}

class MagnetTest : public ::testing::Test {
 protected:
  // The reference stays valid when more magnets are added, because the vector holds pointers.
  // FakeMagnet activates itself on construction, so the order of the Add calls is the activation
  // order.
  FakeMagnet& Add(MagnetRect bounds) {
    magnets_.push_back(std::make_unique<FakeMagnet>(registry_, bounds));
    return *magnets_.back();
  }

  // Declared before the magnets so that it is destroyed after them; each magnet deactivates itself
  // in its destructor and still needs the registry then.
  MagnetRegistry registry_;
  std::vector<std::unique_ptr<FakeMagnet>> magnets_;
};

TEST_F(MagnetTest, ADraggedWindowSnapsToANeighbourAndJoinsItsCluster) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  // The first step is 200 px from the fixed window and moves freely; the second is 10 px from its
  // right edge at 300 and snaps there.
  dragged.Drag({{500, 100}, {310, 100}});
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{300, 100}));
  EXPECT_TRUE(dragged.Clustered());
  EXPECT_TRUE(Holds(fixed.Cluster(), &dragged));
  // Candidates belong to a single move and are gone once it ends.
  EXPECT_TRUE(dragged.Candidates().empty());
  EXPECT_FALSE(dragged.Moving());
}

TEST_F(MagnetTest, CtrlTurnsSnappingOffAndOnAgainWithoutAutoSnap) {
  Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.Drag({{310, 100}}, /*ctrl=*/true);
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{310, 100}));
  EXPECT_FALSE(dragged.Clustered());

  // Ctrl reverses the AutoSnap setting: with it off, a plain drag stays at 312, while a Ctrl drag
  // to 311 snaps to 300.
  dragged.SetAutoSnap(false);
  dragged.Drag({{312, 100}}, /*ctrl=*/false);
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{312, 100}));
  dragged.Drag({{311, 100}}, /*ctrl=*/true);
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{300, 100}));
}

TEST_F(MagnetTest, SnapRectVisitsTheLastActivatedMagnetFirst) {
  FakeMagnet& left = Add(Box(0, 0, 100, 100));     // activated first
  FakeMagnet& right = Add(Box(210, 0, 100, 100));  // activated second
  FakeMagnet& dragged = Add(Box(0, 500, 100, 100));
  // The move is left open on purpose, because ending it would empty the candidate list checked
  // below.
  dragged.EnterMove();
  // Against `right` first: 108 + 100 is 2 px from its left, so 110; then against `left`:
  // 110 is 10 px from its right, so 100. The other order would end at 110.
  MagnetPoint position{108, 0};
  dragged.SnapRect(position, 100, 100);
  EXPECT_EQ(position, (MagnetPoint{100, 0}));
  EXPECT_TRUE(Holds(dragged.Candidates(), &left));
  EXPECT_TRUE(Holds(dragged.Candidates(), &right));
}

TEST_F(MagnetTest, OnlyShownMagnetsOfTheSameGroupOutsideTheClusterPull) {
  FakeMagnet& other_group = Add(Box(100, 0, 100, 100));
  other_group.SetGroupIndex(1);
  FakeMagnet& hidden = Add(Box(100, 200, 100, 100));
  hidden.shown_ = false;
  FakeMagnet& dragged = Add(Box(500, 500, 100, 100));
  // Each start lies 8 px right of one of the two magnets, whose right edges are at 200, so either
  // would pull if its group or visibility did not rule it out.
  for (MagnetPoint start : {MagnetPoint{208, 0}, MagnetPoint{208, 200}}) {
    MagnetPoint position = start;
    dragged.SnapRect(position, 100, 100);
    EXPECT_EQ(position, start);
  }
  EXPECT_TRUE(dragged.Candidates().empty());
}

TEST_F(MagnetTest, TheWorkAreaPullsItsInnerEdges) {
  FakeMagnet& dragged = Add(Box(500, 500, 100, 100));
  dragged.work_area_ = Box(0, 0, 1024, 768);
  dragged.Drag({{9, 500}});
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{0, 500}));
  // Proposes y = 680, which puts the bottom edge at 780, 12 px below the work area; the window is
  // brought back to 768 - 100 = 668.
  dragged.Drag({{500, 768 - 100 + 12}});
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{500, 668}));
  // The work area is no magnet, so snapping to it gives nothing to join.
  EXPECT_FALSE(dragged.Clustered());
}

TEST_F(MagnetTest, DraggingAClusteredWindowAwayLeavesTheCluster) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.Drag({{305, 100}});
  ASSERT_TRUE(dragged.Clustered());
  // The new place touches nothing, so the pair breaks up on both sides, not just for the window
  // that moved.
  dragged.Drag({{700, 400}});
  EXPECT_FALSE(dragged.Clustered());
  EXPECT_FALSE(fixed.Clustered());
}

TEST_F(MagnetTest, LeavingDropsMembersThatNoLongerTouch) {
  // A chain: left touches middle, middle touches right; left and right do not touch.
  FakeMagnet& left = Add(Box(0, 0, 100, 100));
  FakeMagnet& middle = Add(Box(400, 300, 100, 100));
  FakeMagnet& right = Add(Box(600, 600, 100, 100));
  middle.Drag({{105, 0}});
  // 205 is 5 px from middle's right edge at 200. Right touches middle alone, yet must end up in a
  // cluster with left as well.
  right.Drag({{205, 0}});
  ASSERT_EQ(middle.bounds_.top_left(), (MagnetPoint{100, 0}));
  ASSERT_EQ(right.bounds_.top_left(), (MagnetPoint{200, 0}));
  ASSERT_EQ(left.Cluster().size(), 3u) << "right brought in middle's whole cluster";
  ASSERT_EQ(middle.Cluster().size(), 3u);

  // No window moves here. With the link in the middle gone, left and right touch nobody and must
  // fall apart too.
  middle.LeaveCluster();
  // A magnet on its own still lists itself, so an unclustered list has one entry and is not empty.
  EXPECT_EQ(middle.Cluster(), std::vector<Magnet*>{&middle});
  EXPECT_EQ(left.Cluster(), std::vector<Magnet*>{&left});
  EXPECT_EQ(right.Cluster(), std::vector<Magnet*>{&right});
}

TEST_F(MagnetTest, JoiningNeedsTouchTheSameClusterIndexAndClusteringOnTheMembers) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  fixed.SetClusterIndex(7);
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  // Still comes within snapping range of the fixed window; what keeps them apart is the cluster
  // index, 7 against 0.
  dragged.Drag({{310, 100}});
  EXPECT_FALSE(dragged.Clustered()) << "another cluster index";

  fixed.SetClusterIndex(0);
  fixed.SetEnableClustering(false);
  // Goes back to 600 first, so that the approach starts from outside the snapping range again.
  dragged.Drag({{600, 100}, {310, 100}});
  EXPECT_FALSE(dragged.Clustered()) << "the candidate does not cluster";

  fixed.SetEnableClustering(true);
  dragged.SetEnableClustering(false);
  dragged.Drag({{600, 100}, {310, 100}});
  EXPECT_FALSE(dragged.Clustered()) << "this magnet does not cluster";
  EXPECT_TRUE(dragged.Candidates().empty());
}

TEST_F(MagnetTest, ClusterIndexAndClusteringChangesLeaveTheCluster) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.Drag({{310, 100}});
  ASSERT_TRUE(dragged.Clustered());
  // Takes effect at once, without a move, although the two windows still stand side by side.
  dragged.SetClusterIndex(3);
  EXPECT_FALSE(dragged.Clustered());
  EXPECT_FALSE(fixed.Clustered());

  dragged.SetClusterIndex(0);
  // Giving back the old index is followed by a new drag, because joining here happens at the end
  // of a move.
  dragged.Drag({{600, 100}, {310, 100}});
  ASSERT_TRUE(dragged.Clustered());
  dragged.SetEnableClustering(false);
  EXPECT_FALSE(dragged.Clustered());
  EXPECT_FALSE(fixed.Clustered());
}

TEST_F(MagnetTest, MoveClusterCarriesTheMembersByTheSameDisplacement) {
  FakeMagnet& main = Add(Box(100, 100, 200, 150));
  main.SetMoveCluster(true);
  FakeMagnet& neighbour = Add(Box(600, 100, 200, 150));
  neighbour.Drag({{310, 100}});
  ASSERT_EQ(neighbour.bounds_.top_left(), (MagnetPoint{300, 100}));
  ASSERT_TRUE(main.Clustered());

  // The main window moves by (80, 130) over both steps, so the neighbour goes from (300, 100) to
  // (380, 230).
  main.Drag({{140, 160}, {180, 230}});
  EXPECT_EQ(main.bounds_.top_left(), (MagnetPoint{180, 230}));
  EXPECT_EQ(neighbour.bounds_.top_left(), (MagnetPoint{380, 230}));
  EXPECT_TRUE(main.Clustered()) << "a cluster that moves together stays together";
}

TEST_F(MagnetTest, ImmediateClusterJoinsDuringTheMove) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  // The test calls ProposeMove without applying the position to the bounds, so the window has to
  // stand at the snapped place from the start to touch.
  FakeMagnet& dragged = Add(Box(300, 100, 200, 150));  // already touching
  dragged.SetImmediateCluster(true);
  dragged.EnterMove();
  MagnetPoint position{305, 100};
  ASSERT_TRUE(dragged.ProposeMove(position, 200, 150, false));
  // Checked before ExitMove, since a magnet without the immediate setting would join only there.
  EXPECT_TRUE(dragged.Clustered());
  EXPECT_TRUE(Holds(fixed.Cluster(), &dragged));
  dragged.ExitMove();
}

TEST_F(MagnetTest, AProposedMoveOfAnotherSizeIsPassedOn) {
  Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.EnterMove();
  MagnetPoint position{310, 100};
  // A width of 220 against the current 200 means that more than the position is changing, so the
  // proposal is refused and left untouched, although 310 is within range.
  EXPECT_FALSE(dragged.ProposeMove(position, 220, 150, false));
  EXPECT_EQ(position, (MagnetPoint{310, 100}));
  dragged.ExitMove();
  MagnetPoint outside{310, 100};
  EXPECT_FALSE(dragged.ProposeMove(outside, 200, 150, false)) << "not inside a move";
}

TEST_F(MagnetTest, ASizeChangeOutsideAMoveSnapsAndJoinsWhenTheWindowsMeetAtAnEdge) {
  struct Case {
    const char* name;
    MagnetRect start;
    int32_t width, height, range;
    MagnetPoint at;
    bool joins;
  };
  // The fixed window is (0,0)-(200,200). The grown rectangle of a neighbour overlaps it by
  // the range: joining needs less than 16 px of width or at most 15 px of height.
  const Case cases[] = {
      {"right, range 15", Box(205, 0, 80, 200), 100, 200, 15, {200, 0}, true},
      {"right, range 16", Box(205, 0, 80, 200), 100, 200, 16, {200, 0}, false},
      {"below, range 15", Box(0, 205, 200, 80), 200, 100, 15, {0, 200}, true},
      {"below, range 16", Box(0, 205, 200, 80), 200, 100, 16, {0, 200}, false},
      {"too far to snap", Box(230, 0, 80, 200), 100, 200, 15, {230, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own registry and pair of magnets, so no cluster or activation carries over
    // from the case before; the fixture's registry stays unused.
    MagnetRegistry registry;
    FakeMagnet fixed(registry, Box(0, 0, 200, 200));
    fixed.SetRange(c.range);
    FakeMagnet resized(registry, c.start);
    resized.SetRange(c.range);
    resized.Resize(c.width, c.height);
    EXPECT_EQ(resized.bounds_.top_left(), c.at);
    // At range 16 the window still snaps to the edge but does not join, so position and cluster
    // are checked separately.
    EXPECT_EQ(resized.Clustered(), c.joins);
    // Membership must agree on both sides.
    EXPECT_EQ(Holds(fixed.Cluster(), &resized), c.joins);
    EXPECT_TRUE(resized.Candidates().empty());
  }
}

TEST_F(MagnetTest, ASizeChangeLeavesTheClusterFirstAndIsIgnoredWhileMoving) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.Drag({{310, 100}});
  ASSERT_TRUE(dragged.Clustered());
  // Still side by side, but already aligned: the rule moves nothing, so nothing rejoins.
  dragged.Resize(200, 400);
  EXPECT_EQ(dragged.bounds_.top_left(), (MagnetPoint{300, 100}));
  EXPECT_FALSE(dragged.Clustered());
  EXPECT_FALSE(fixed.Clustered());

  dragged.EnterMove();
  MagnetPoint position{305, 100};
  // 305 is 5 px from the fixed window's right edge and would be pulled to 300 outside a move;
  // during one it must stay.
  dragged.SizeChanged(position, 200, 150);
  EXPECT_EQ(position, (MagnetPoint{305, 100}));
  dragged.ExitMove();
}

TEST_F(MagnetTest, InMainFormSnapsIntoTheClientAreaWhileMovingOnly) {
  FakeMagnet& main = Add(Box(0, 0, 400, 300));
  // Inset from the bounds by 4 px at the sides and bottom and 24 px at the top, so that a result
  // tells which of the two rectangles was used.
  main.client_area_ = MagnetRect{4, 24, 396, 296};
  registry_.SetMainWindow(&main);
  main.SetSnapOptions(soInScreen | soMagnet | soInMainForm);
  EXPECT_EQ(main.SnapOptions(), soInScreen | soMagnet) << "dropped on the main window";

  FakeMagnet& inner = Add(Box(50, 50, 100, 100));
  inner.SetSnapOptions(soInMainForm);
  EXPECT_EQ(inner.SnapOptions(), TSnapOptions{soInMainForm});
  // 6 px from both the left and the top edge of the client area, close enough to be pulled on both
  // axes once a move is on.
  MagnetPoint position{10, 30};
  inner.SnapRect(position, 100, 100);
  EXPECT_EQ(position, (MagnetPoint{10, 30})) << "not moving";

  inner.EnterMove();
  position = {10, 30};
  inner.SnapRect(position, 100, 100);
  EXPECT_EQ(position, (MagnetPoint{4, 24})) << "inside the main window: its client area";
  inner.ExitMove();

  FakeMagnet& outer = Add(Box(500, 0, 100, 100));
  outer.SetSnapOptions(soInMainForm);
  outer.EnterMove();
  position = {410, 0};
  outer.SnapRect(position, 100, 100);
  // 400 is the right edge of the main window's bounds; its client area ends at 396.
  EXPECT_EQ(position, (MagnetPoint{400, 0})) << "outside: the main window's bounds";
  outer.ExitMove();
}

TEST_F(MagnetTest, ShowingSnapsWhereTheWindowIsAndJoins) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& shown = Add(Box(308, 110, 200, 150));
  // One call snaps, joins and ends the move again. Both axes change: x by 8 px to the right edge
  // at 300, y by 10 px to the top edge at 100.
  shown.Shown();
  EXPECT_EQ(shown.bounds_.top_left(), (MagnetPoint{300, 100}));
  EXPECT_TRUE(Holds(fixed.Cluster(), &shown));
  EXPECT_FALSE(shown.Moving());
}

TEST_F(MagnetTest, DeactivationLeavesTheListAndEveryReference) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  FakeMagnet& dragged = Add(Box(600, 100, 200, 150));
  dragged.EnterMove();
  MagnetPoint position{310, 100};
  // Records the fixed magnet as a candidate, which deactivation must then remove in the middle of
  // the move.
  ASSERT_TRUE(dragged.ProposeMove(position, 200, 150, false));
  ASSERT_TRUE(Holds(dragged.Candidates(), &fixed));

  fixed.SetActive(false);
  EXPECT_FALSE(Holds(registry_.Active(), &fixed));
  EXPECT_FALSE(Holds(dragged.Candidates(), &fixed));
  // An inactive magnet ignores its window's reports.
  fixed.EnterMove();
  EXPECT_FALSE(fixed.Moving());

  // Activating again puts the magnet back in the list but must not restore it as a candidate of
  // the move still open.
  fixed.SetActive(true);
  dragged.ExitMove();
  EXPECT_FALSE(dragged.Clustered()) << "a forgotten candidate brings nothing in";
}

TEST_F(MagnetTest, DestroyingAClusteredMagnetLeavesNoDanglingMember) {
  FakeMagnet& fixed = Add(Box(100, 100, 200, 150));
  {
    // Declared in an inner scope so that it is destroyed while clustered; its destructor
    // deactivates it, which must take it out of the fixed magnet's cluster and out of the
    // registry.
    FakeMagnet gone(registry_, Box(600, 100, 200, 150));
    gone.Drag({{310, 100}});
    ASSERT_TRUE(fixed.Clustered());
  }
  EXPECT_FALSE(fixed.Clustered());
  EXPECT_EQ(registry_.Active(), std::vector<Magnet*>{&fixed});
}

}  // namespace
}  // namespace brisvane
