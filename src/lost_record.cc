#include "lost_record.h"

#include <algorithm>

namespace fdpreserve {

lost_record::lost_record(const interned_input& in, id_set_hash hash)
    : in_(in), hash_(hash), key_(run_seed()) {}

// Records the targets of s outside reached set k as lost, if any are.
void lost_record::answer_from(side_id s, std::uint32_t k,
                              std::span<const attr_id> targets) {
  const std::vector<attr_id>& reached = reached_sets_[k];
  lost_growth g{s, {}, k};
  for (attr_id a : targets) {
    if (!std::binary_search(reached.begin(), reached.end(), a)) {
      g.missed.push_back(a);
    }
  }
  if (g.missed.empty()) return;
  std::sort(g.missed.begin(), g.missed.end());
  lost_.push_back(std::move(g));
}

bool lost_record::answer_from_equal_side(side_id s,
                                         std::span<const attr_id> targets) {
  if (lost_.empty()) return false;
  const std::span<const attr_id> lhs = in_.left_sides[s];
  const auto [first, last] = by_side_.equal_range(hash(lhs));
  for (auto it = first; it != last; ++it) {
    const lost_growth& other = lost_[it->second];
    const std::span<const attr_id> other_lhs = in_.left_sides[other.side];
    if (std::equal(lhs.begin(), lhs.end(), other_lhs.begin(),
                   other_lhs.end())) {
      answer_from(s, other.reached, targets);
      return true;
    }
  }
  return false;
}

bool lost_record::answer_from_equal_reached(side_id s, const id_set& closed,
                                            std::span<const attr_id> targets) {
  if (reached_sets_.empty()) return false;
  sorted_.assign(closed.members().begin(), closed.members().end());
  std::sort(sorted_.begin(), sorted_.end());
  const auto [first, last] = by_reached_.equal_range(hash(sorted_));
  for (auto it = first; it != last; ++it) {
    if (reached_sets_[it->second] == sorted_) {
      answer_from(s, it->second, targets);
      return true;
    }
  }
  return false;
}

void lost_record::record(side_id s, const id_set& reached,
                         std::span<const attr_id> targets) {
  std::vector<attr_id> sorted(reached.members().begin(),
                              reached.members().end());
  std::sort(sorted.begin(), sorted.end());
  const auto k = static_cast<std::uint32_t>(reached_sets_.size());
  by_side_.emplace(hash(in_.left_sides[s]),
                   static_cast<std::uint32_t>(lost_.size()));
  by_reached_.emplace(hash(sorted), k);
  reached_sets_.push_back(std::move(sorted));
  answer_from(s, k, targets);
}

}  // namespace fdpreserve
