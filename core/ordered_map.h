// A map from text keys to values that keeps insertion order, can rename a key in place
// and never moves its values (references stay valid until that entry is erased).
// Used for the project's screens and devices.
#pragma once
#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orva {

template <typename V>
class OrderedMap {
public:
    using Entry = std::pair<std::string, V>;
    using iterator = typename std::list<Entry>::iterator;
    using const_iterator = typename std::list<Entry>::const_iterator;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other) { *this = other; }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this == &other) return *this;
        entries_ = other.entries_;
        reindex();
        return *this;
    }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    // The value of a key that must exist (std::out_of_range otherwise).
    V& at(const std::string& key) { return index_.at(key)->second; }
    const V& at(const std::string& key) const { return index_.at(key)->second; }

    // The first entry (the map must not be empty).
    Entry& front() { return entries_.front(); }
    const Entry& front() const { return entries_.front(); }

    // Replaces the value of an existing key in its place, or appends a new entry.
    V& insert_or_assign(std::string key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            return it->second->second;
        }
        entries_.emplace_back(key, std::move(value));
        index_.emplace(std::move(key), std::prev(entries_.end()));
        return entries_.back().second;
    }

    bool erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        entries_.erase(it->second);
        index_.erase(it);
        return true;
    }

    // Gives an entry a new key in the same place; false when `from` is missing or `to` is
    // taken by another entry.
    bool rename_key(const std::string& from, const std::string& to) {
        if (from == to) return contains(from);
        auto it = index_.find(from);
        if (it == index_.end() || contains(to)) return false;
        auto node = it->second;
        index_.erase(it);
        node->first = to;
        index_.emplace(to, node);
        return true;
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

private:
    void reindex() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) index_[it->first] = it;
    }

    std::list<Entry> entries_;
    std::unordered_map<std::string, iterator> index_;
};

}  // namespace orva
