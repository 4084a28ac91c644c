#include "engine/core/node/engine_node.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace morvelta {
namespace {

// The kinds stored as a 4-byte number. VT_I1 and VT_UI1 belong here too: the program
// presets VT_UI1 for its Boolean settings, which would otherwise never load.
bool IsIntegerKind(uint16_t vt) {
  switch (vt) {
    case kx::VT_I1:
    case kx::VT_UI1:
    case kx::VT_I2:
    case kx::VT_I4:
    case kx::VT_BOOL:
    case kx::VT_UI2:
    case kx::VT_UI4:
    case kx::VT_INT:
    case kx::VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

EngineNode::EngineNode(const char* name, EngineNode* parent, const char* root_name, bool own_key)
    : parent_(parent) {
  // Only the root passes a root name; every key opened afterwards lies below it.
  if (root_name != nullptr) {
    ConfigKey::SetRootName(root_name);
    ConfigKey::FirstStartCopy();
  }
  if (name != nullptr) name_.assign(name, strnlen(name, kMaxNameChars));

  if (parent_ != nullptr) {
    // A taken name keeps the earlier child; this one is then not reachable by path.
    parent_->children_.Insert(name_, this);
    key_ = parent_->key_;
  }
  if (own_key) {
    const char* leaf = key_ != nullptr ? key_->LeafName() : nullptr;
    const std::string sub_path = leaf != nullptr ? std::string(leaf) + '\\' + name_ : name_;
    own_key_ = std::make_unique<ConfigKey>(ConfigKey::kCurrentUser, sub_path.c_str(),
                                           /*read_only=*/false, /*create=*/true);
    key_ = own_key_.get();
  }
}

EngineNode::~EngineNode() {
  if (own_key_ != nullptr) {
    // Owners delete children first; should one outlive us, it must not use our key.
    ForgetKey(own_key_.get());
    own_key_.reset();
  }
  if (parent_ != nullptr) {
    // Only our own entry: a twin of the same name that was refused keeps the live node's.
    auto it = parent_->children_.Find(name_);
    if (it != parent_->children_.End() && it->second == this) parent_->children_.Erase(it);
  }
  for (auto& entry : children_) entry.second->parent_ = nullptr;
}

void EngineNode::ForgetKey(const ConfigKey* dying) {
  if (key_ != dying) return;
  key_ = nullptr;
  for (auto& entry : children_) entry.second->ForgetKey(dying);
}

int EngineNode::OnCommand(int /*op*/, const char* /*command*/, kx::Variant* /*value*/) {
  return kNodeUnknownCommand;
}

bool EngineNode::IsKind(int /*kind*/) const { return false; }

int EngineNode::Process(int op, const char* path, kx::Variant* value) {
  if (path == nullptr) return kNodeBadArgument;
  const char* slash = std::strchr(path, '\\');
  if (slash == nullptr) return OnCommand(op, path, value);
  const size_t head_chars = std::min(static_cast<size_t>(slash - path), kMaxNameChars);
  return RouteToChild(std::string_view(path, head_chars), op, slash + 1, value);
}

int EngineNode::RouteToChild(std::string_view head, int op, const char* rest, kx::Variant* value) {
  EngineNode* child = FindChild(head);
  if (child == nullptr) return kNodeNoSuchNode;
  return child->Process(op, rest, value);
}

EngineNode* EngineNode::FindChild(std::string_view name) const {
  auto it = children_.Find(name);
  return it != children_.End() ? it->second : nullptr;
}

void EngineNode::Broadcast(int kind, int op, const char* command, kx::Variant* value) {
  for (auto& entry : children_) {
    EngineNode* child = entry.second;
    if (child->IsKind(kind)) child->Process(op, command, value);
    child->Broadcast(kind, op, command, value);
  }
}

int EngineNode::LoadValue(const char* name, kx::Variant* value) const {
  if (key_ == nullptr || value == nullptr) return -1;
  if (IsIntegerKind(value->type())) {
    int32_t number = 0;
    if (key_->GetValue(&number, sizeof number, ConfigKey::kNumber, name) <= 0) return -1;
    value->SetInt(number);
    return 0;
  }
  if (value->type() == kx::VT_BSTR) {
    char text[kMaxValueTextChars + 1];
    const int got = key_->GetValue(text, sizeof text, ConfigKey::kText, name);
    if (got <= 0) return -1;
    value->SetBstr(std::string_view(text, strnlen(text, static_cast<size_t>(got))));
    return 0;
  }
  return -1;
}

void EngineNode::SaveValue(const char* name, const kx::Variant& value) {
  if (key_ == nullptr) return;
  if (IsIntegerKind(value.type())) {
    // The OLE conversion to a 32-bit integer, except that a VT_UI4 or VT_UINT above
    // INT32_MAX keeps its 32 bits instead of failing: the stored number is unsigned anyway.
    int32_t number = 0;
    if (!value.ReadInteger(&number)) return;
    key_->SetValue(&number, sizeof number, ConfigKey::kNumber, name);
  } else if (value.type() == kx::VT_BSTR) {
    const std::string& text = value.bstr();
    const int size = static_cast<int>(std::min<size_t>(text.size() + 1, INT_MAX));
    key_->SetValue(text.c_str(), size, ConfigKey::kText, name);
  }
}

}  // namespace morvelta
