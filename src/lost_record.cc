#include "lost_record.h"

#include <algorithm>

namespace fdpreserve {

lost_record::lost_record(id_set_hash hash) : hash_(hash), key_(run_seed()) {}

void lost_record::answer(side_id s, std::uint32_t k,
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

void lost_record::sort_into_scratch(const id_set& set) {
  sorted_.assign(set.members().begin(), set.members().end());
  std::sort(sorted_.begin(), sorted_.end());
}

std::optional<std::uint32_t> lost_record::equal_reached(const id_set& closed) {
  if (reached_sets_.empty()) return std::nullopt;
  sort_into_scratch(closed);
  const auto [first, last] = by_reached_.equal_range(hash(sorted_));
  for (auto it = first; it != last; ++it) {
    if (reached_sets_[it->second] == sorted_) return it->second;
  }
  return std::nullopt;
}

std::uint32_t lost_record::add_reached(const id_set& reached) {
  sort_into_scratch(reached);
  const auto k = static_cast<std::uint32_t>(reached_sets_.size());
  by_reached_.emplace(hash(sorted_), k);
  reached_sets_.push_back(sorted_);
  return k;
}

}  // namespace fdpreserve
