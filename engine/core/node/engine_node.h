#pragma once

// EngineNode: a named object of the engine's tree. Requests travel down a backslash path
// ("Receivers\AudioPlayback\SystemVolume") and end in OnCommand of the node that the
// last-but-one component names, with the last component as the command.
//
// Threads: the tree has no lock of its own. Child maps change only when nodes are created
// or deleted, under the owner's lock; requests arrive from the program's thread (through
// KXProcess) and from engine threads.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/config/config_key.h"
#include "engine/core/node/ordered_map.h"
#include "platform/variant/variant.h"

namespace morvelta {

// Results of OnCommand and Process.
enum NodeResult : int {
  kNodeDone = 0,
  kNodeUnknownCommand = 1,
  kNodeNoSuchNode = 2,
  kNodeBadArgument = 3,
};

// Operations of a request.
enum NodeOp : int {
  kOpSet = 0,
  kOpGet = 1,
  kOpExecute = 2,
  kOpLoadValue = 3,  // root only
  kOpSaveValue = 4,  // root only
};

// Media kinds a node may belong to (IsKind).
enum NodeKind : int {
  kKindVideoCapture = 0,
  kKindAudioCapture = 1,
};

class EngineNode {
 public:
  static constexpr size_t kMaxNameChars = 259;
  // A stored text longer than this reads as missing (LoadValue).
  static constexpr size_t kMaxValueTextChars = 259;

  // `root_name` non-null only for the root: it sets the configuration root name and runs
  // the first-start copy before any key is opened. With a parent the node registers with
  // it (unless the name is taken) and shares its key; with `own_key` it opens
  // "<parent key's leaf>\<name>" (or "<name>") in HKCU, created when missing, and owns it.
  EngineNode(const char* name, EngineNode* parent, const char* root_name, bool own_key);
  virtual ~EngineNode();
  EngineNode(const EngineNode&) = delete;
  EngineNode& operator=(const EngineNode&) = delete;

  // One command on this node. Base: kNodeUnknownCommand.
  virtual int OnCommand(int op, const char* command, kx::Variant* value);
  // Routes a request along `path`: the head before the first '\' (cut to kMaxNameChars)
  // names a child, which gets the rest; with no '\' left, OnCommand of this node gets the
  // whole text. kNodeNoSuchNode for a missing child, kNodeBadArgument for a null path.
  // Not replaced by node classes.
  int Process(int op, const char* path, kx::Variant* value);
  // Belongs to media kind `kind`? Base: false.
  virtual bool IsKind(int kind) const;

  EngineNode* FindChild(std::string_view name) const;
  // Depth first, pre-order, children in ascending byte order of their names: Process on
  // every descendant of `kind`.
  void Broadcast(int kind, int op, const char* command, kx::Variant* value);

  // Reads a named value of the node's key into `value` by its type: integer kinds read a
  // number (VT_INT afterwards), VT_BSTR reads text. 0 when done, -1 otherwise (the variant
  // is then left as it was).
  int LoadValue(const char* name, kx::Variant* value) const;
  // Writes `value` into the node's key: integer kinds as a number, VT_BSTR as text; other
  // kinds are not stored.
  void SaveValue(const char* name, const kx::Variant& value);

  const std::string& name() const { return name_; }
  EngineNode* parent() const { return parent_; }
  // The node's own key, or its parent's, or null.
  ConfigKey* config_key() const { return key_; }

 protected:
  // Process's step down the path: the child named `head` gets `rest`. A node whose children
  // come and go on another thread takes its lock around this.
  virtual int RouteToChild(std::string_view head, int op, const char* rest, kx::Variant* value);

 private:
  // Clears `dying` from this node and the registered descendants that share it.
  void ForgetKey(const ConfigKey* dying);

  std::string name_;
  EngineNode* parent_ = nullptr;
  ConfigKey* key_ = nullptr;
  std::unique_ptr<ConfigKey> own_key_;
  // Name -> child, ordered byte-wise (std::string's order compares unsigned bytes); the
  // transparent comparator looks names up without copying them. Children are owned by
  // whoever made them.
  OrderedMap<std::string, EngineNode*, std::less<>> children_;
};

}  // namespace morvelta
