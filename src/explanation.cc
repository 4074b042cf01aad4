/*
 * Runs the whole analysis once in the constructor, then answers questions about single
 * dependencies from its result. Growths are stored per left side, so a query maps the dependency's
 * side to its entry and then looks for the right attribute among what that entry missed. Kept
 * dependencies go to a deriver, built on first need and reused by later calls.
 */
#include "explanation.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

namespace fdpreserve {

explanation::explanation(const interned_input& in, bool derivations,
                         bool keep_rules)
    : in_(in),
      analysis_(analyse(in, nullptr, nullptr, derivations || keep_rules)) {
  // The tables stay empty here, which growth_of_side() takes as no entry for any side.
  if (analysis_.lost.empty()) return;
  const std::size_t words = in.left_sides.size() / 64 + 1;
  lost_sides_.assign(words, 0);
  lost_before_.assign(words, 0);
  growth_by_side_.resize(analysis_.lost.size());
  std::iota(growth_by_side_.begin(), growth_by_side_.end(), 0u);
  // A side has one entry (analysis::lost).
  std::sort(growth_by_side_.begin(), growth_by_side_.end(),
            [&](std::uint32_t x, std::uint32_t y) {
              return analysis_.lost[x].side < analysis_.lost[y].side;
            });
  for (std::uint32_t k : growth_by_side_) {
    const side_id s = analysis_.lost[k].side;
    lost_sides_[s / 64] |= std::uint64_t{1} << (s % 64);
  }
  // With entries for sides 3, 70 and 130, lost_before_ becomes 0, 1, 2.
  for (std::size_t w = 1; w < words; ++w) {
    lost_before_[w] =
        lost_before_[w - 1] +
        static_cast<std::uint32_t>(std::popcount(lost_sides_[w - 1]));
  }
  // Counts dependencies, not entries, since several can share a side; lost() needs the tables
  // finished above.
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    if (lost(d)) ++lost_count_;
  }
}

std::uint32_t explanation::growth_of_side(side_id s) const {
  if (lost_sides_.empty()) return no_id;
  const std::uint64_t word = lost_sides_[s / 64];
  const std::uint64_t bit = std::uint64_t{1} << (s % 64);
  if ((word & bit) == 0) return no_id;
  // The rank of s among the marked sides: for sides 3, 70 and 130, s = 70 has one bit in earlier
  // words and none below its own, giving index 1.
  return growth_by_side_[lost_before_[s / 64] +
                         static_cast<std::uint32_t>(
                             std::popcount(word & (bit - 1)))];
}

const lost_growth* explanation::growth_of(dep_id d) const {
  const std::uint32_t k = growth_of_side(in_.dep_lhs[d]);
  if (k == no_id) return nullptr;
  const lost_growth& g = analysis_.lost[k];
  const std::span<const attr_id> missed = analysis_.missed(g);
  // A side with an entry can still have kept dependencies, so the right attribute decides.
  return std::binary_search(missed.begin(), missed.end(), in_.dep_rhs[d])
             ? &g
             : nullptr;
}

std::uint32_t explanation::reached_set(dep_id d) const {
  const lost_growth* g = growth_of(d);
  return g == nullptr ? shared_sets::none : g->reached;
}

bool explanation::reached(dep_id d, id_set& z) const {
  const std::uint32_t k = growth_of_side(in_.dep_lhs[d]);
  if (k == no_id) return false;
  analysis_.reached_sets.for_each(analysis_.lost[k].reached,
                                  [&](attr_id a) { z.insert(a); });
  return true;
}

void explanation::reached(dep_id d, std::vector<attr_id>& out) const {
  const std::uint32_t k = reached_set(d);
  if (k == shared_sets::none) {
    out.clear();
  } else {
    analysis_.reached_sets.members(k, out);
  }
}

explanation::kept_by explanation::kept(dep_id d, schema_id& home,
                                       std::vector<derivation_step>& steps) {
  const std::span<const attr_id> lhs = in_.lhs_of(d);
  const attr_id a = in_.dep_rhs[d];
  if (std::binary_search(lhs.begin(), lhs.end(), a)) return kept_by::left_side;
  if (!deriver_) {
    // The deriver takes the rules: it keeps indexes of them.
    deriver_.emplace(in_, std::move(analysis_.closure_rules),
                     analysis_.closure_inside);
    // From here closure_rules() throws instead of returning the moved-from list.
    rules_taken_ = true;
    // Hands over a threshold set before the deriver existed.
    deriver_->refer_from(refer_from_);
  }
  if (const std::optional<schema_id> r = deriver_->holding(lhs, a)) {
    home = *r;
    return kept_by::sub_schema;
  }
  if (!deriver_->derive(lhs, a, steps)) {
    throw std::logic_error("a kept dependency has no derivation");
  }
  deriver_->remember(d, steps);
  return kept_by::steps;
}

}  // namespace fdpreserve
