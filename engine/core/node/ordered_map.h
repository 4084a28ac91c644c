#pragma once

// OrderedMap: the engine's associative container, keys in ascending Compare order. Every
// user tests for presence before inserting, so a key is held at most once. Keys and values
// are copied in and destroyed on removal; a map of pointers does not own what they point to.
//
// Thread safety: none of its own; the owner serialises access.

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "engine/core/base/base_object.h"

namespace morvelta {

template <typename K, typename V, typename Compare = std::less<K>>
class OrderedMap : public BaseObject {
  using Map = std::map<K, V, Compare>;

 public:
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;
  using value_type = typename Map::value_type;

  OrderedMap() = default;

  bool IsValid() const override { return true; }

  iterator Find(const K& key) { return map_.find(key); }
  const_iterator Find(const K& key) const { return map_.find(key); }
  // Lookup by anything the comparator orders against K (a string_view for string keys)
  // without building a K; only with a transparent comparator such as std::less<>.
  template <typename Q>
  requires requires { typename Compare::is_transparent; }
  iterator Find(const Q& key) { return map_.find(key); }
  template <typename Q>
  requires requires { typename Compare::is_transparent; }
  const_iterator Find(const Q& key) const { return map_.find(key); }
  bool Contains(const K& key) const { return map_.find(key) != map_.end(); }

  // False, and the stored value kept, when the key is present.
  bool Insert(const K& key, const V& value) { return map_.try_emplace(key, value).second; }
  // Replaces the value of a present key; inserts otherwise.
  iterator Assign(const K& key, const V& value) { return map_.insert_or_assign(key, value).first; }

  // 1 when an entry was removed, else 0.
  size_t Erase(const K& key) { return map_.erase(key); }
  // The entry after the removed one.
  iterator Erase(iterator it) { return map_.erase(it); }
  iterator Erase(iterator first, iterator last) { return map_.erase(first, last); }
  void Clear() { map_.clear(); }

  bool IsEmpty() const { return map_.empty(); }
  size_t Size() const { return map_.size(); }

  iterator Begin() { return map_.begin(); }
  const_iterator Begin() const { return map_.begin(); }
  iterator End() { return map_.end(); }
  const_iterator End() const { return map_.end(); }
  // The in-order successor; End() after the last entry.
  static iterator Next(iterator it) { return std::next(it); }
  static const_iterator Next(const_iterator it) { return std::next(it); }

  iterator begin() { return map_.begin(); }
  const_iterator begin() const { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

}  // namespace morvelta
