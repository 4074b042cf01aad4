// The attribute closure under a fixed set of rules, in linear time.
#ifndef FDPRESERVE_CLOSURE_INDEX_H_
#define FDPRESERVE_CLOSURE_INDEX_H_

#include <cstdint>
#include <vector>

#include "id_set.h"
#include "ids.h"
#include "interned_input.h"

namespace fdpreserve {

// "Left side -> attribute".
struct rule {
  side_id lhs;
  attr_id rhs;
};

// A fixed set of rules, indexed for the linear closure. Rules with one
// left-side attribute fire as soon as it is reached; the others are grouped
// by left side, and a group counts the attributes it has not reached yet and
// fires once it has reached them all. Everything lives in flat arrays, so a
// closure step touches few cache lines.
//
// Building costs O(attributes + rules + their left sides' sizes); so does
// memory. A closure costs O(1 + the index entries of the attributes it
// visits), at most the size of the rules plus the attributes.
class closure_index {
 public:
  closure_index(const id_lists& left_sides, std::size_t attribute_count,
                const std::vector<rule>& rules);

  // How much work the closures so far have done, in index entries visited.
  std::uint64_t steps() const { return steps_; }

  // Adds to z what the rules derive from it. After each attribute it adds,
  // calls found(a); a true answer stops the closure there, leaving z between
  // its old value and the closure.
  template <class Found>
  void close(id_set& z, Found&& found);

 private:
  struct group {
    std::uint32_t stamp;      // the epoch in which unreached is valid
    std::uint32_t unreached;  // left-side attributes not reached yet
    std::uint32_t size;       // of the left side
    std::uint32_t rhs_begin;  // its right attributes start in group_rhs_
  };

  std::vector<attr_id> unconditional_;  // right sides of empty left sides
  std::vector<std::uint32_t> unit_begin_;
  std::vector<attr_id> unit_rhs_;  // attr -> what it alone derives
  std::vector<std::uint32_t> use_begin_;
  std::vector<std::uint32_t> use_group_;  // attr -> groups that need it
  std::vector<group> groups_;             // the last one ends the others
  std::vector<attr_id> group_rhs_;
  std::uint32_t epoch_ = 0;
  std::uint64_t steps_ = 0;
};

template <class Found>
void closure_index::close(id_set& z, Found&& found) {
  if (++epoch_ == 0) {
    for (group& g : groups_) g.stamp = 0;
    epoch_ = 1;
  }
  for (attr_id a : unconditional_) {
    if (z.insert(a) && found(a)) return;
  }
  // z's members double as the queue: what is inserted is visited too.
  for (std::size_t i = 0; i < z.size(); ++i) {
    const attr_id a = z.members()[i];
    steps_ += 1 + (unit_begin_[a + 1] - unit_begin_[a]) +
              (use_begin_[a + 1] - use_begin_[a]);
    for (std::uint32_t k = unit_begin_[a]; k != unit_begin_[a + 1]; ++k) {
      if (z.insert(unit_rhs_[k]) && found(unit_rhs_[k])) return;
    }
    for (std::uint32_t k = use_begin_[a]; k != use_begin_[a + 1]; ++k) {
      const std::uint32_t g = use_group_[k];
      group& s = groups_[g];
      if (s.stamp != epoch_) {
        s.stamp = epoch_;
        s.unreached = s.size;
      }
      if (--s.unreached != 0) continue;
      for (std::uint32_t r = s.rhs_begin; r != groups_[g + 1].rhs_begin; ++r) {
        if (z.insert(group_rhs_[r]) && found(group_rhs_[r])) return;
      }
    }
  }
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_CLOSURE_INDEX_H_
