// A set of small integers with O(1) insert, lookup and clearing.
#ifndef FDPRESERVE_ID_SET_H_
#define FDPRESERVE_ID_SET_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace fdpreserve {

// A set of ids below a bound fixed at construction. insert, contains and
// clear are O(1) (clear is O(bound) once every 2^32 clears); memory is
// 4 bytes per possible id plus 4 per member. Members are kept in insertion
// order, and a member inserted while members() is being walked by index is
// walked too, so a closure can use the set as its own queue.
class id_set {
 public:
  explicit id_set(std::size_t bound) : stamp_(bound, 0) {}

  void clear() {
    members_.clear();
    if (++epoch_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      epoch_ = 1;
    }
  }
  bool contains(std::uint32_t a) const { return stamp_[a] == epoch_; }
  // Adds a; returns whether it was new.
  bool insert(std::uint32_t a) {
    if (contains(a)) return false;
    stamp_[a] = epoch_;
    members_.push_back(a);
    return true;
  }
  std::span<const std::uint32_t> members() const { return members_; }
  std::size_t size() const { return members_.size(); }

 private:
  std::vector<std::uint32_t> stamp_;  // epoch_ for the members
  std::vector<std::uint32_t> members_;
  std::uint32_t epoch_ = 1;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_ID_SET_H_
