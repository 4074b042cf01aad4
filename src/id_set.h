// A set of small integers with O(1) insert, lookup and clearing.
#ifndef FDPRESERVE_ID_SET_H_
#define FDPRESERVE_ID_SET_H_

#include <cstdint>
#include <span>
#include <vector>

#include "stamps.h"

namespace fdpreserve {

// A set of ids below a bound fixed at construction. insert, contains and
// clear are O(1) (stamps.h); memory is 4 bytes per possible id plus 4 per
// member. Members are kept in insertion order, and a member inserted while
// members() is being walked by index is walked too, so a closure can use the
// set as its own queue.
class id_set {
 public:
  explicit id_set(std::size_t bound) : in_(bound) {}

  void clear() {
    members_.clear();
    in_.clear();
  }
  bool contains(std::uint32_t a) const { return in_.is_set(a); }
  bool contains_all(std::span<const std::uint32_t> ids) const {
    for (std::uint32_t a : ids) {
      if (!contains(a)) return false;
    }
    return true;
  }
  // Adds a; returns whether it was new.
  bool insert(std::uint32_t a) {
    if (!in_.set(a)) return false;
    members_.push_back(a);
    return true;
  }
  std::span<const std::uint32_t> members() const { return members_; }
  std::size_t size() const { return members_.size(); }

 private:
  stamp_set in_;
  std::vector<std::uint32_t> members_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_ID_SET_H_
