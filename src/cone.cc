#include "cone.h"

#include <algorithm>

namespace fdpreserve {

bool target_cone::close(const id_lists& left_sides,
                        const buckets<side_id>& by_rhs,
                        std::span<const attr_id> targets, std::uint64_t budget,
                        const id_set& x) {
  needed_.grow(attribute_count_);
  reached_.grow(attribute_count_);
  needed_.clear();
  stack_.clear();
  rules_.clear();
  fired_.clear();
  for (attr_id t : targets) {
    if (!x.contains(t) && needed_.insert(t)) stack_.push_back(t);
  }
  // The cone, from the targets back; over budget, nothing is decided.
  std::uint64_t spent = 0;
  while (!stack_.empty()) {
    const attr_id b = stack_.back();
    stack_.pop_back();
    const std::span<const side_id> sides = by_rhs[b];
    // Each rule costs at least one: a name of many rules fails at once.
    if (spent + sides.size() > budget) {
      work_ += spent + 1;
      return false;
    }
    for (side_id s : sides) {
      const std::span<const attr_id> lhs = left_sides[s];
      spent += 1 + lhs.size();
      if (spent > budget) {
        work_ += spent;
        return false;
      }
      rules_.emplace_back(s, b);
      for (attr_id c : lhs) {
        if (!x.contains(c) && needed_.insert(c)) stack_.push_back(c);
      }
    }
  }
  work_ += spent;
  // The closure of X under the cone alone: each rule waits for the names
  // of its left side that X lacks.
  wait_.clear();
  ready_.clear();
  reached_.clear();
  missing_.assign(rules_.size(), 0);
  for (std::uint32_t k = 0; k < rules_.size(); ++k) {
    for (attr_id c : left_sides[rules_[k].first]) {
      if (!x.contains(c)) {
        wait_.emplace_back(c, k);
        ++missing_[k];
      }
    }
    if (missing_[k] == 0) ready_.push_back(k);
  }
  std::sort(wait_.begin(), wait_.end());
  while (!ready_.empty()) {
    const std::pair<side_id, attr_id> r = rules_[ready_.back()];
    ready_.pop_back();
    const attr_id b = r.second;
    if (x.contains(b) || !reached_.insert(b)) continue;
    fired_.push_back(r);
    auto it = std::lower_bound(wait_.begin(), wait_.end(),
                               std::pair<attr_id, std::uint32_t>(b, 0));
    for (; it != wait_.end() && it->first == b; ++it) {
      if (--missing_[it->second] == 0) ready_.push_back(it->second);
    }
  }
  return true;
}

}  // namespace fdpreserve
