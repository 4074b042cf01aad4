#include "closure_index.h"

#include <algorithm>
#include <optional>

#include "buckets.h"
#include "stamps.h"
#include "tuning.h"

namespace fdpreserve {

std::vector<std::pair<attr_id, attr_id>> unit_edges(
    const id_lists& left_sides, const std::vector<rule>& rules) {
  std::vector<std::pair<attr_id, attr_id>> edges;
  for (const rule& r : rules) {
    const std::span<const attr_id> lhs = left_sides[r.lhs];
    if (lhs.size() == 1) edges.push_back({lhs[0], r.rhs});
  }
  return edges;
}

closure_index::closure_index(const id_lists& left_sides,
                             std::size_t attribute_count,
                             std::span<const rule> rules, std::size_t proven)
    : attribute_count_(static_cast<std::uint32_t>(attribute_count)) {
  // Left sides of two or more attributes become groups, in order of first
  // appearance.
  std::vector<std::uint32_t> group_of(left_sides.size(), no_id);
  std::vector<side_id> sides;
  for (const rule& r : rules) {
    const std::span<const attr_id> lhs = left_sides[r.lhs];
    if (lhs.empty()) {
      unconditional_.push_back(r.rhs);
    } else if (lhs.size() > 1 && group_of[r.lhs] == no_id) {
      group_of[r.lhs] = 0;  // seen; numbered below
      sides.push_back(r.lhs);
    }
  }
  on_left_.assign(attribute_count, 0);
  for (side_id side : sides) {
    for (attr_id a : left_sides[side]) count_on_left(a);
  }
  // A group with a name on many left sides is watched, the others counted;
  // the counted ones are numbered first, so that a group's number says
  // which it is in an attribute's list.
  auto popular = [&](side_id side) {
    const std::span<const attr_id> lhs = left_sides[side];
    return std::any_of(lhs.begin(), lhs.end(), [&](attr_id a) {
      return on_left_[a] > tuned().popular_on_left;
    });
  };
  counted_groups_ = static_cast<std::uint32_t>(
      std::stable_partition(sides.begin(), sides.end(),
                            [&](side_id side) { return !popular(side); }) -
      sides.begin());
  const auto group_count = static_cast<std::uint32_t>(sides.size());
  for (std::uint32_t g = 0; g < group_count; ++g) group_of[sides[g]] = g;
  // Groups are told from attributes by their value in the lists.
  check_count(attribute_count + std::size_t{group_count});
  lists_ = make_buckets<std::uint32_t>(attribute_count, [&](auto&& emit) {
    for (const rule& r : rules) {
      const std::span<const attr_id> lhs = left_sides[r.lhs];
      if (lhs.size() == 1) emit(lhs[0], r.rhs);
    }
    for (std::uint32_t g = 0; g < counted_groups_; ++g) {
      for (attr_id a : left_sides[sides[g]]) emit(a, attribute_count_ + g);
    }
    for (std::uint32_t g = counted_groups_; g < group_count; ++g) {
      emit(rarest(left_sides[sides[g]]), attribute_count_ + g);
    }
  });
  buckets<attr_id> rhs = make_buckets<attr_id>(group_count, [&](auto&& emit) {
    for (const rule& r : rules) {
      if (left_sides[r.lhs].size() > 1) emit(group_of[r.lhs], r.rhs);
    }
  });
  // Only counted groups count; a watched group needs only where its right
  // side begins. The entry past the last counted group ends its right side.
  own_.groups_ = stamped<std::uint32_t, group>(counted_groups_ + 1);
  for (std::size_t g = 0; g <= counted_groups_; ++g) {
    const std::size_t size =
        g < counted_groups_ ? left_sides[sides[g]].size() : 0;
    own_.groups_.fixed(g) = {static_cast<std::uint32_t>(size), rhs.begin[g]};
  }
  watched_rhs_begin_.assign(rhs.begin.begin() + counted_groups_,
                            rhs.begin.end());
  group_rhs_ = std::move(rhs.items);
  left_sides_ = &left_sides;
  group_side_ = std::move(sides);
  if (proven < rules.size()) mark_unproven(rules, proven, group_of, rhs.begin);
  // Only watched and added groups wait.
  if (counted_groups_ < group_count) {
    own_.waits_.assign(attribute_count, no_id);
  }
  long_lists_.resize(attribute_count);
  for (attr_id a = 0; a < attribute_count; ++a) {
    const std::uint32_t entries = lists_.begin[a + 1] - lists_.begin[a];
    if (entries > tuned().popular_on_left) long_lists_[a] = true;
  }
}

void closure_index::mark_unproven(std::span<const rule> rules,
                                  std::size_t proven,
                                  const std::vector<std::uint32_t>& group_of,
                                  const std::vector<std::uint32_t>& rhs_begin) {
  proven_ = proven;
  unproven_[0].assign(unconditional_.size() / 64 + 1, 0);
  unproven_[1].assign(lists_.items.size() / 64 + 1, 0);
  unproven_[2].assign(rhs_begin.back() / 64 + 1, 0);
  unproven_at_.resize(rules.size() - proven);
  unproven_kind_.resize(rules.size() - proven);
  // Groups with no proven rule: those that none of the proven rules has.
  unproven_[unproven_groups].assign((rhs_begin.size() - 1) / 64 + 1, 0);
  for (std::size_t g = 0; g + 1 < rhs_begin.size(); ++g) {
    unproven_[unproven_groups][g >> 6] |= std::uint64_t{1} << (g & 63);
  }
  // Where each rule went: the lists and the right sides were filled in the
  // order of the rules.
  std::vector<std::uint32_t> unit_at(lists_.begin.begin(),
                                     lists_.begin.end() - 1);
  std::vector<std::uint32_t> rhs_at(rhs_begin.begin(), rhs_begin.end() - 1);
  std::uint32_t unconditional_at = 0;
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const std::span<const attr_id> lhs = (*left_sides_)[rules[k].lhs];
    std::uint32_t at = 0, group = 0;
    std::uint8_t kind = 0;
    if (lhs.empty()) {
      at = unconditional_at++;
    } else if (lhs.size() == 1) {
      at = unit_at[lhs[0]]++;
      kind = 1;
    } else {
      group = group_of[rules[k].lhs];
      at = rhs_at[group]++;
      kind = 2;
    }
    if (k < proven) {
      if (kind == 2) clear_bit(unproven_[unproven_groups], group);
      continue;
    }
    unproven_[kind][at >> 6] |= std::uint64_t{1} << (at & 63);
    unproven_at_[k - proven] = at;
    unproven_kind_[k - proven] = kind;
  }
}

void closure_index::prove(std::size_t k) {
  const std::uint32_t at = unproven_at_[k - proven_];
  const std::uint8_t kind = unproven_kind_[k - proven_];
  clear_bit(unproven_[kind], at);
  if (kind == 2) clear_bit(unproven_[unproven_groups], group_of_rhs(at));
}

std::uint32_t closure_index::group_of_rhs(std::uint32_t r) const {
  // Right sides are stored in the order of the groups, none empty: the
  // group is the last one that begins at r or before.
  if (r < watched_rhs_begin_.front()) {
    std::uint32_t lo = 0, hi = counted_groups_;  // begin(lo) <= r < begin(hi)
    while (hi - lo > 1) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      (own_.groups_.fixed(mid).rhs_begin <= r ? lo : hi) = mid;
    }
    return lo;
  }
  const auto after =
      std::upper_bound(watched_rhs_begin_.begin(), watched_rhs_begin_.end(), r);
  return counted_groups_ +
         static_cast<std::uint32_t>(after - watched_rhs_begin_.begin() - 1);
}

closure_index::counters::counters(const closure_index& index, bool proven_only,
                                  std::uint64_t* steps)
    : proven_only_(proven_only),
      steps_(steps),
      groups_(index.own_.groups_),
      waits_(index.own_.waits_.size(), no_id) {}

attr_id closure_index::rarest(std::span<const attr_id> lhs) const {
  return *std::min_element(lhs.begin(), lhs.end(), [&](attr_id x, attr_id y) {
    return on_left_[x] < on_left_[y];
  });
}

void closure_index::add(std::span<const attr_id> lhs,
                        std::span<const attr_id> rhs) {
  // The lists of added rules are made when first needed: an index that
  // gains unit rules alone has no watched lists, and waits only when its
  // own groups do.
  if (extra_unit_head_.empty() && lhs.size() == 1) {
    extra_unit_head_.assign(attribute_count_, no_id);
  }
  if (extra_watch_head_.empty() && lhs.size() > 1) {
    extra_watch_head_.assign(attribute_count_, no_id);
    if (own_.waits_.empty()) own_.waits_.assign(attribute_count_, no_id);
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
    const bool single = rhs.size() == 1;
    extra_groups_.push_back({static_cast<std::uint32_t>(extra_lhs_.size()),
                             static_cast<std::uint32_t>(lhs.size()),
                             single ? 1u : 0u, single ? rhs[0] : no_id});
    extra_lhs_.insert(extra_lhs_.end(), lhs.begin(), lhs.end());
    if (!single) {
      for (attr_id a : rhs) push(a, extra_groups_[g].rhs);
    }
    for (attr_id a : lhs) count_on_left(a);
    push(g, extra_watch_head_[rarest(lhs)]);
  }
}

std::vector<dep_id> first_dependencies(const interned_input& in,
                                       std::span<const rule> rules) {
  const buckets<std::uint32_t> of_side =
      make_buckets<std::uint32_t>(in.left_sides.size(), [&](auto emit) {
        for (std::uint32_t k = 0; k < rules.size(); ++k) emit(rules[k].lhs, k);
      });
  std::vector<dep_id> first(rules.size(), no_id);
  // The dependencies of a side are consecutive: per side, its rules by
  // right attribute.
  stamped<std::uint32_t> wanted(in.attribute_count);
  side_id side = no_id;
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    if (in.dep_lhs[d] != side) {
      side = in.dep_lhs[d];
      wanted.clear();
      for (std::uint32_t k : of_side[side]) {
        std::uint32_t& w = wanted.get(rules[k].rhs, no_id);
        if (w == no_id) w = k;  // of equal rules, the first
      }
    }
    const std::uint32_t k = wanted.value_or(in.dep_rhs[d], no_id);
    if (k != no_id && first[k] == no_id) first[k] = d;
  }
  return first;
}

std::vector<rule> without_implied(const id_lists& left_sides,
                                  std::size_t attribute_count,
                                  std::vector<rule> rules, std::uint64_t budget,
                                  std::uint64_t* entries, id_set& z) {
  std::vector<std::uint32_t> rhs_count(attribute_count, 0);
  for (const rule& r : rules) ++rhs_count[r.rhs];
  std::stable_sort(rules.begin(), rules.end(),
                   [&](const rule& x, const rule& y) {
                     return left_sides[x.lhs].size() < left_sides[y.lhs].size();
                   });
  std::uint64_t spent = 0;
  std::vector<rule> kept;
  std::optional<closure_index> index;
  std::size_t indexed = 0;
  for (const rule& r : rules) {
    if (index && rhs_count[r.rhs] > 1 && spent < budget) {
      const std::uint64_t before = index->steps();
      z.clear();
      for (attr_id a : left_sides[r.lhs]) z.insert(a);
      index->close(z, [&](attr_id a) { return a == r.rhs; });
      spent += index->steps() - before;
      if (z.contains(r.rhs)) {
        --rhs_count[r.rhs];
        continue;
      }
    }
    kept.push_back(r);
    if (kept.size() >= 2 * indexed) {
      if (index) *entries += index->steps();
      index.emplace(left_sides, attribute_count, kept);
      indexed = kept.size();
    }
  }
  if (index) *entries += index->steps();
  return kept;
}

}  // namespace fdpreserve
