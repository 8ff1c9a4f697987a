// Insertion-ordered map with Python dict semantics: assigning an existing key
// keeps its place; erase then set appends.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"

namespace pyc {

// Keeps entries in a vector in insertion order, beside a hash index that maps each key to its
// position there. Look-ups go through the index and iteration walks the vector. Whatever adds or
// removes an entry must update both, so that the stored position stays that of the key.
// References, pointers and iterators point into the vector, so an append or an erase can
// invalidate them.
template <class K>
struct OrderedMapHash {
  std::size_t operator()(const K& k) const { return std::hash<K>{}(k); }
};
template <class T>
struct OrderedMapHash<std::optional<T>> {
  std::size_t operator()(const std::optional<T>& k) const {
    // Adding 1 separates a held value whose own hash is 0 from the empty optional.
    return k ? std::hash<T>{}(*k) * 31u + 1u : 0u;
  }
};

template <class K, class V, class Hash = OrderedMapHash<K>>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  bool contains(const K& k) const { return index_.count(k) != 0; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // d[k] = v
  V& set(const K& k, V v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(v);
      return entries_[it->second].second;
    }
    // The size before the append is the new entry's position.
    index_.emplace(k, entries_.size());
    entries_.emplace_back(k, std::move(v));
    return entries_.back().second;
  }
  // d.setdefault(k, v)
  V& setdefault(const K& k, V v = V{}) {
    auto it = index_.find(k);
    if (it != index_.end()) return entries_[it->second].second;
    return set(k, std::move(v));
  }
  // Inserts V{} for a missing key, unlike get and at, which leave the map unchanged.
  V& operator[](const K& k) { return setdefault(k); }
  const V* get(const K& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* get(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V& at(const K& k) const {
    const V* v = get(k);
    if (!v) throw Error("KeyError", "no such key");
    return *v;
  }
  bool erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    // Copied out because erasing the index entry invalidates `it`.
    std::size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Later entries moved down one place, so their positions follow; this makes erase linear in
    // the map's size.
    for (auto& kv : index_)
      if (kv.second > pos) --kv.second;
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  // Change only the value through these iterators: the index holds its own copy of the key.
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<value_type>& items() const { return entries_; }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace pyc
