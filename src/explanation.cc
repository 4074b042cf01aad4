#include "explanation.h"

#include <algorithm>
#include <stdexcept>

namespace fdpreserve {

explanation::explanation(const interned_input& in, bool derivations,
                         bool keep_rules)
    : in_(in),
      analysis_(analyse(in, nullptr, nullptr, derivations || keep_rules)) {
  if (analysis_.lost.empty()) return;
  growth_of_side_.assign(in.left_sides.size(), no_id);
  for (std::uint32_t k = 0; k < analysis_.lost.size(); ++k) {
    growth_of_side_[analysis_.lost[k].side] = k;
  }
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    if (lost(d)) ++lost_count_;
  }
}

const lost_growth* explanation::growth_of(dep_id d) const {
  if (growth_of_side_.empty()) return nullptr;
  const std::uint32_t k = growth_of_side_[in_.dep_lhs[d]];
  if (k == no_id) return nullptr;
  const lost_growth& g = analysis_.lost[k];
  const std::span<const attr_id> missed = analysis_.missed(g);
  return std::binary_search(missed.begin(), missed.end(), in_.dep_rhs[d])
             ? &g
             : nullptr;
}

std::uint32_t explanation::reached_set(dep_id d) const {
  const lost_growth* g = growth_of(d);
  return g == nullptr ? shared_sets::none : g->reached;
}

bool explanation::reached(dep_id d, id_set& z) const {
  if (growth_of_side_.empty()) return false;
  const std::uint32_t k = growth_of_side_[in_.dep_lhs[d]];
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
    deriver_.emplace(in_, analysis_.closure_rules);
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
