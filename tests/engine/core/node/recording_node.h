/*
 * Gives tests an EngineNode that writes each command into a log owned by the test. Several nodes
 * can share one log, and its order then shows the order in which they were reached. NodeCall
 * compares by value and prints itself, so whole logs can be compared in one expectation.
 */
#pragma once

// A node that records every command it receives and answers a configured result.

#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"

namespace morvelta::testing {

struct NodeCall {
  std::string node;
  int op;
  std::string command;

  bool operator==(const NodeCall&) const = default;
};

inline void PrintTo(const NodeCall& call, std::ostream* os) {
  *os << call.node << ":" << call.op << ":\"" << call.command << "\"";
}

class RecordingNode : public EngineNode {
 public:
  static constexpr int kNoKind = -1;

  RecordingNode(const char* name, EngineNode* parent, std::vector<NodeCall>* log,
                int result = kNodeDone, int kind = kNoKind)
      : EngineNode(name, parent, nullptr, false), log_(log), result_(result), kind_(kind) {}

  int OnCommand(int op, const char* command, kx::Variant* /*value*/) override {
    // The command is copied into a std::string, so the entry outlives the caller's buffer, but
    // command must not be null.
    log_->push_back({name(), op, command});
    return result_;
  }
  // Without the first test, a query for -1 would match a node that was given no kind.
  bool IsKind(int kind) const override { return kind_ != kNoKind && kind == kind_; }

 private:
  std::vector<NodeCall>* log_;
  int result_;
  int kind_;
};

}  // namespace morvelta::testing
