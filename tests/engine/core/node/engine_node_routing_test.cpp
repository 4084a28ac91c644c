/*
 * Checks how a command path finds its node in the tree, and how nodes register with and leave
 * their parent. Process takes the components before the last backslash as child names, descends
 * one level for each, and hands the remainder as the command to the node it reaches. Broadcast
 * ignores paths and calls the descendants of one kind. The recording nodes append their calls to a
 * shared log and return a fixed answer, so both the log and the result show which node ran.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "tests/engine/core/node/recording_node.h"

namespace morvelta::testing {
namespace {

// Longer than the 259 characters a name may keep, so that cutting takes place both in the node's
// name and in the path.
const std::string kLongName(300, 'L');

// Client
//   Receivers (answers 3)
//     AudioPlayback
//     Peer>
//       Render
//   Sender
//   LLL... (300 characters given, 259 kept)
class RoutingTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the log exists before a node can
  // write to it, and each parent is there before its children and outlives them.
  std::vector<NodeCall> log_;
  // The root and Receivers answer differently from the other nodes, so the result tells whether
  // the command stopped too early on the way down.
  RecordingNode root_{"Client", nullptr, &log_, kNodeUnknownCommand};
  RecordingNode receivers_{"Receivers", &root_, &log_, kNodeBadArgument};
  RecordingNode playback_{"AudioPlayback", &receivers_, &log_};
  RecordingNode peer_{"Peer>", &receivers_, &log_};
  RecordingNode render_{"Render", &peer_, &log_};
  RecordingNode sender_{"Sender", &root_, &log_};
  RecordingNode long_{kLongName.c_str(), &root_, &log_};
};

TEST_F(RoutingTest, RoutesByExactPathComponents) {
  // A named string, because the table keeps pointers into it through c_str().
  const std::string head_259 = kLongName.substr(0, EngineNode::kMaxNameChars);
  struct Case {
    std::string path;
    int result;
    const char* node;  // null: no OnCommand runs
    const char* command;
  };
  // Without a backslash the whole path is a command for the starting node, so "Sender" goes to
  // Client although a child has that name. With one, an empty component is looked up like any
  // other name and finds nothing, while an empty command after the last backslash is still
  // delivered. Path components are cut to 259 characters before the lookup: 300 L's, 259 L's and
  // 259 L's plus X all reach the long node, but 258 L's do not.
  const Case cases[] = {
      {"Sender", kNodeUnknownCommand, "Client", "Sender"},
      {"", kNodeUnknownCommand, "Client", ""},
      {"Sender\\FPSRate", kNodeDone, "Sender", "FPSRate"},
      {"sender\\FPSRate", kNodeNoSuchNode, nullptr, nullptr},
      {"SENDER\\FPSRate", kNodeNoSuchNode, nullptr, nullptr},
      {"Nobody\\FPSRate", kNodeNoSuchNode, nullptr, nullptr},
      {"\\x", kNodeNoSuchNode, nullptr, nullptr},
      {"\\", kNodeNoSuchNode, nullptr, nullptr},
      {"Sender\\", kNodeDone, "Sender", ""},
      {"Sender\\\\x", kNodeNoSuchNode, nullptr, nullptr},
      {"Receivers\\Count", kNodeBadArgument, "Receivers", "Count"},
      {"Receivers\\AudioPlayback\\SystemVolume", kNodeDone, "AudioPlayback", "SystemVolume"},
      {"Receivers\\Peer>\\Render\\Zoom", kNodeDone, "Render", "Zoom"},
      {"Receivers\\Peer\\Render\\Zoom", kNodeNoSuchNode, nullptr, nullptr},
      {"Receivers\\Peer>\\Render\\Missing\\Zoom", kNodeNoSuchNode, nullptr, nullptr},
      {"Sender\\AudioPlayback\\SystemVolume", kNodeNoSuchNode, nullptr, nullptr},
      {kLongName + "\\Cmd", kNodeDone, head_259.c_str(), "Cmd"},
      {head_259 + "\\Cmd", kNodeDone, head_259.c_str(), "Cmd"},
      {head_259 + "X\\Cmd", kNodeDone, head_259.c_str(), "Cmd"},
      {kLongName.substr(0, 258) + "\\Cmd", kNodeNoSuchNode, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The end of a long path is what tells the cases apart by command, so only its last 40
    // characters are shown.
    SCOPED_TRACE(c.path.size() > 40 ? c.path.substr(c.path.size() - 40) : c.path);
    log_.clear();
    kx::Variant value = kx::Variant::I4(7);
    EXPECT_EQ(root_.Process(kOpGet, c.path.c_str(), &value), c.result);
    if (c.node == nullptr) {
      // A failed lookup must not run a command on the nodes already passed, such as Render for the
      // path with Missing below it.
      EXPECT_TRUE(log_.empty());
    } else {
      // Exactly one entry: the nodes passed on the way down do not see the command.
      EXPECT_EQ(log_, (std::vector<NodeCall>{{c.node, kOpGet, c.command}}));
    }
  }
}

TEST_F(RoutingTest, NullPathIsABadArgument) {
  // Unlike the empty path, which reaches the root's OnCommand, a null path is refused before a
  // handler runs.
  EXPECT_EQ(root_.Process(kOpGet, nullptr, nullptr), kNodeBadArgument);
  EXPECT_TRUE(log_.empty());
}

TEST_F(RoutingTest, TreeShape) {
  EXPECT_EQ(long_.name().size(), EngineNode::kMaxNameChars);
  EXPECT_EQ(root_.FindChild("Sender"), &sender_);
  // Only direct children are found; Render lies two levels down, below Peer>.
  EXPECT_EQ(root_.FindChild("Render"), nullptr);
  EXPECT_EQ(peer_.FindChild("Render"), &render_);
  EXPECT_EQ(render_.parent(), &peer_);
  EXPECT_EQ(root_.parent(), nullptr);
  // No key anywhere: nothing loads, nothing is stored, nothing breaks.
  kx::Variant value = kx::Variant::I4(4);
  EXPECT_EQ(render_.LoadValue("X", &value), -1);
  render_.SaveValue("X", value);
  EXPECT_EQ(value, kx::Variant::I4(4));
}

TEST(EngineNodeTest, BaseNodeAnswersUnknownAndBelongsToNoKind) {
  EngineNode root(nullptr, nullptr, nullptr, false);
  EngineNode child("Child", &root, nullptr, false);
  EXPECT_EQ(root.name(), "");
  // The null name of the root has become an empty one. The answer is unknown command rather than
  // no such node, so the child was found and its base handler replied.
  EXPECT_EQ(root.Process(kOpSet, "Child\\Anything", nullptr), kNodeUnknownCommand);
  EXPECT_FALSE(child.IsKind(kKindVideoCapture));
  EXPECT_FALSE(child.IsKind(kKindAudioCapture));
}

TEST(EngineNodeTest, BroadcastIsPreOrderInAscendingNamesAndReachesEveryDepth) {
  std::vector<NodeCall> log;
  // The root's own kind does not count: only descendants are reached.
  RecordingNode root("Client", nullptr, &log, kNodeDone, kKindVideoCapture);
  // Made in descending order so that creation order cannot pass for name order.
  RecordingNode b("beta", &root, &log, kNodeDone, kKindVideoCapture);
  RecordingNode b2("b2", &b, &log, kNodeDone, kKindAudioCapture);
  RecordingNode b1("b1", &b, &log, kNodeDone, kKindVideoCapture);
  RecordingNode a("alpha", &root, &log, kNodeDone, kKindAudioCapture);
  RecordingNode a2("a2", &a, &log);
  RecordingNode a1("a1", &a, &log, kNodeDone, kKindVideoCapture);
  RecordingNode a1x("a1x", &a1, &log, kNodeDone, kKindVideoCapture);
  // 'B' (0x42) sorts before 'a' (0x61): byte order, not alphabetical order.
  RecordingNode upper("Beta", &root, &log, kNodeDone, kKindVideoCapture);

  kx::Variant value = kx::Variant::I4(30);
  // The root's children are visited as Beta, alpha, beta. A node of another kind is skipped but
  // its subtree is still searched: alpha gets no call, yet a1 and a1x below it do, and each node
  // comes before its own children.
  root.Broadcast(kKindVideoCapture, kOpSet, "CaptureFPS", &value);
  EXPECT_EQ(log, (std::vector<NodeCall>{{"Beta", kOpSet, "CaptureFPS"},
                                        {"a1", kOpSet, "CaptureFPS"},
                                        {"a1x", kOpSet, "CaptureFPS"},
                                        {"beta", kOpSet, "CaptureFPS"},
                                        {"b1", kOpSet, "CaptureFPS"}}));

  log.clear();
  root.Broadcast(kKindAudioCapture, kOpExecute, "Start", nullptr);
  EXPECT_EQ(log,
            (std::vector<NodeCall>{{"alpha", kOpExecute, "Start"}, {"b2", kOpExecute, "Start"}}));

  // A broadcast from an inner node stays within its subtree.
  log.clear();
  a.Broadcast(kKindVideoCapture, kOpExecute, "Stop", nullptr);
  EXPECT_EQ(log, (std::vector<NodeCall>{{"a1", kOpExecute, "Stop"}, {"a1x", kOpExecute, "Stop"}}));
}

TEST(EngineNodeTest, TakenNameKeepsTheEarlierNodeRegistered) {
  std::vector<NodeCall> log;
  RecordingNode root("Client", nullptr, &log, kNodeUnknownCommand);
  auto first = std::make_unique<RecordingNode>("Peer>", &root, &log, kNodeDone);
  // The twin is built with the same parent but is not entered under the taken name. Its different
  // answer would show at once if a command reached it.
  auto twin = std::make_unique<RecordingNode>("Peer>", &root, &log, kNodeBadArgument);

  EXPECT_EQ(root.FindChild("Peer>"), first.get());
  EXPECT_EQ(root.Process(kOpGet, "Peer>\\Volume", nullptr), kNodeDone);

  // Deleting the refused twin must not unregister the live node.
  twin.reset();
  EXPECT_EQ(root.FindChild("Peer>"), first.get());
  EXPECT_EQ(root.Process(kOpGet, "Peer>\\Volume", nullptr), kNodeDone);

  // Removing the registered node frees the name, and the path stops resolving instead of leading
  // to a deleted node.
  first.reset();
  EXPECT_EQ(root.FindChild("Peer>"), nullptr);
  EXPECT_EQ(root.Process(kOpGet, "Peer>\\Volume", nullptr), kNodeNoSuchNode);

  // The name is free again.
  RecordingNode again("Peer>", &root, &log, kNodeBadArgument);
  EXPECT_EQ(root.Process(kOpGet, "Peer>\\Volume", nullptr), kNodeBadArgument);
}

TEST(EngineNodeTest, DeletingTheRegisteredNodeLeavesItsTwinUnreachable) {
  EngineNode root("Client", nullptr, nullptr, false);
  auto first = std::make_unique<EngineNode>("Sender", &root, nullptr, false);
  EngineNode twin("Sender", &root, nullptr, false);
  // The surviving twin does not move up into the freed name. At the end of the scope it is
  // destroyed before the root and must cope with never having been registered.
  first.reset();
  EXPECT_EQ(root.FindChild("Sender"), nullptr);
}

TEST(EngineNodeTest, ChildOutlivingItsParentIsDetached) {
  // On the heap so that it can die before the child, the reverse of the usual order.
  auto parent = std::make_unique<EngineNode>("Client", nullptr, nullptr, false);
  EngineNode child("Sender", parent.get(), nullptr, false);
  parent.reset();
  EXPECT_EQ(child.parent(), nullptr);
  // Its destructor must not touch the freed parent (ASan checks this).
}

}  // namespace
}  // namespace morvelta::testing
