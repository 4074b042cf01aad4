#include "closure_index.h"

namespace fdpreserve {

closure_index::closure_index(const id_lists& left_sides,
                             std::size_t attribute_count,
                             const std::vector<rule>& rules)
    : unit_begin_(attribute_count + 1, 0), use_begin_(attribute_count + 1, 0) {
  std::vector<std::uint32_t> group_of(left_sides.size(), no_id);
  std::vector<side_id> group_lhs;
  for (const rule& r : rules) {
    const std::span<const attr_id> lhs = left_sides[r.lhs];
    if (lhs.empty()) {
      unconditional_.push_back(r.rhs);
    } else if (lhs.size() == 1) {
      ++unit_begin_[lhs[0] + 1];
    } else if (group_of[r.lhs] == no_id) {
      group_of[r.lhs] = static_cast<std::uint32_t>(group_lhs.size());
      group_lhs.push_back(r.lhs);
      groups_.push_back({0, 0, static_cast<std::uint32_t>(lhs.size()), 0});
      for (attr_id a : lhs) ++use_begin_[a + 1];
    }
  }
  // Rules of a group are counted into the next group's start, then summed.
  groups_.push_back({0, 0, 0, 0});
  for (const rule& r : rules) {
    if (group_of[r.lhs] != no_id) ++groups_[group_of[r.lhs] + 1].rhs_begin;
  }
  for (std::size_t g = 1; g < groups_.size(); ++g) {
    groups_[g].rhs_begin += groups_[g - 1].rhs_begin;
  }
  for (std::size_t a = 0; a < attribute_count; ++a) {
    unit_begin_[a + 1] += unit_begin_[a];
    use_begin_[a + 1] += use_begin_[a];
  }
  unit_rhs_.resize(unit_begin_.back());
  use_group_.resize(use_begin_.back());
  group_rhs_.resize(groups_.back().rhs_begin);
  std::vector<std::uint32_t> unit_fill(unit_begin_.begin(),
                                       unit_begin_.end() - 1);
  std::vector<std::uint32_t> use_fill(use_begin_.begin(), use_begin_.end() - 1);
  std::vector<std::uint32_t> rhs_fill(groups_.size() - 1);
  for (std::size_t g = 0; g + 1 < groups_.size(); ++g) {
    rhs_fill[g] = groups_[g].rhs_begin;
    for (attr_id a : left_sides[group_lhs[g]]) {
      use_group_[use_fill[a]++] = static_cast<std::uint32_t>(g);
    }
  }
  for (const rule& r : rules) {
    const std::span<const attr_id> lhs = left_sides[r.lhs];
    if (lhs.size() == 1) {
      unit_rhs_[unit_fill[lhs[0]]++] = r.rhs;
    } else if (lhs.size() > 1) {
      group_rhs_[rhs_fill[group_of[r.lhs]]++] = r.rhs;
    }
  }
}

void closure_index::add(std::span<const attr_id> lhs,
                        std::span<const attr_id> rhs) {
  if (extra_unit_head_.empty()) {
    extra_unit_head_.assign(unit_begin_.size() - 1, no_id);
    extra_use_head_.assign(unit_begin_.size() - 1, no_id);
  }
  auto push = [&](std::uint32_t value, std::uint32_t& head) {
    links_.push_back({value, head});
    head = static_cast<std::uint32_t>(links_.size() - 1);
  };
  if (lhs.empty()) {
    unconditional_.insert(unconditional_.end(), rhs.begin(), rhs.end());
  } else if (lhs.size() == 1) {
    for (attr_id a : rhs) push(a, extra_unit_head_[lhs[0]]);
  } else {
    const auto g = static_cast<std::uint32_t>(extra_groups_.size());
    extra_groups_.push_back(
        {0, 0, static_cast<std::uint32_t>(lhs.size()), no_id});
    for (attr_id a : rhs) push(a, extra_groups_.back().rhs);
    for (attr_id a : lhs) push(g, extra_use_head_[a]);
  }
}

}  // namespace fdpreserve
