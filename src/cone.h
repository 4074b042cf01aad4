// Deciding what a set derives from the few rules that can matter.
#ifndef FDPRESERVE_CONE_H_
#define FDPRESERVE_CONE_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "buckets.h"
#include "id_set.h"
#include "ids.h"
#include "interned_input.h"

namespace fdpreserve {

// The cone of some targets, for a set X: the rules that derive a target, or
// a name on the left side of a rule of the cone that X lacks. Every
// derivation of a target from X uses rules of its cone alone, so the
// closure of X under the cone reaches a target exactly when the closure
// under all the rules does. When the cone is small, that closure costs
// little, whatever the rest of the rules: a name of X with a rule to each
// of many names (a key) costs only the rules of it that the targets need,
// where a forward closure from X walks them all.
class target_cone {
 public:
  // Its sets (a word per name) are made by the first close().
  explicit target_cone(std::size_t attribute_count)
      : attribute_count_(attribute_count) {}

  // x holds X. by_rhs[a] lists the left sides of the rules that derive a.
  // When the cone's rules and their left sides come to at most budget
  // entries, closes X under the cone and returns true: fired() then lists
  // the rules that fired, each adding a name, in order, and a target is
  // derived from X exactly when X holds it or a rule of fired() adds it.
  // Otherwise returns false. Costs O(budget) either way (and a sort of the
  // cone); x is not changed.
  bool close(const id_lists& left_sides, const buckets<side_id>& by_rhs,
             std::span<const attr_id> targets, std::uint64_t budget,
             const id_set& x);
  // The rules of the last close() that added a name, in the order they
  // fired (left side, right name): a derivation of each name they added.
  std::span<const std::pair<side_id, attr_id>> fired() const { return fired_; }
  // Entries looked at by all calls.
  std::uint64_t work() const { return work_; }

 private:
  std::size_t attribute_count_;
  id_set needed_, reached_;
  std::vector<attr_id> stack_;
  std::vector<std::pair<side_id, attr_id>> rules_;       // left side, right
  std::vector<std::pair<attr_id, std::uint32_t>> wait_;  // name, rule
  std::vector<std::uint32_t> missing_;                   // per rule
  std::vector<std::uint32_t> ready_;
  std::vector<std::pair<side_id, attr_id>> fired_;
  std::uint64_t work_ = 0;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_CONE_H_
