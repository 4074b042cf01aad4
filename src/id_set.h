// A set of small integers with O(1) insert and lookup.
#ifndef FDPRESERVE_ID_SET_H_
#define FDPRESERVE_ID_SET_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace fdpreserve {

// A set of ids below a bound fixed at construction. insert and contains
// are O(1), clear O(members); memory is one bit per possible id plus 4 bytes
// per member (a set over millions of names, of which a closure reaches few,
// costs little beside the others). Members are kept in insertion order, and
// a member inserted while members() is being walked by index is walked too,
// so a closure can use the set as its own queue.
class id_set {
 public:
  explicit id_set(std::size_t bound = 0) : bits_((bound + 63) / 64, 0) {}

  // Makes room for ids below bound; the set keeps its members.
  void grow(std::size_t bound) {
    if (bound > 64 * bits_.size()) bits_.resize((bound + 63) / 64, 0);
  }

  // Every set bit is a member's: zeroing the words of the members clears
  // the set, unless the members are many, when the whole array is cheaper.
  void clear() {
    if (members_.size() >= bits_.size()) {
      std::fill(bits_.begin(), bits_.end(), 0);
    } else {
      for (std::uint32_t a : members_) bits_[a >> 6] = 0;
    }
    members_.clear();
  }
  bool contains(std::uint32_t a) const {
    return ((bits_[a >> 6] >> (a & 63)) & 1) != 0;
  }
  bool contains_all(std::span<const std::uint32_t> ids) const {
    for (std::uint32_t a : ids) {
      if (!contains(a)) return false;
    }
    return true;
  }
  // Adds a; returns whether it was new.
  bool insert(std::uint32_t a) {
    std::uint64_t& word = bits_[a >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (a & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    members_.push_back(a);
    return true;
  }
  std::span<const std::uint32_t> members() const { return members_; }
  std::size_t size() const { return members_.size(); }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> members_;
};

// A set of ids below a bound, as id_set but without its list of members:
// one bit per possible id plus 4 bytes per word of 64 ids that holds a
// member, for sets that are only asked whether they hold an id.
class id_flags {
 public:
  explicit id_flags(std::size_t bound = 0) : bits_((bound + 63) / 64, 0) {}

  // O(words that hold a member).
  void clear() {
    if (used_.size() >= bits_.size() / 2) {
      std::fill(bits_.begin(), bits_.end(), 0);
    } else {
      for (std::uint32_t w : used_) bits_[w] = 0;
    }
    used_.clear();
  }
  bool contains(std::uint32_t a) const {
    return ((bits_[a >> 6] >> (a & 63)) & 1) != 0;
  }
  // Adds a; returns whether it was new.
  bool insert(std::uint32_t a) {
    std::uint64_t& word = bits_[a >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (a & 63);
    if ((word & bit) != 0) return false;
    if (word == 0) used_.push_back(a >> 6);
    word |= bit;
    return true;
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> used_;  // words that hold a member
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_ID_SET_H_
