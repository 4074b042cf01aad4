#include "repair.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "engine.h"
#include "id_set.h"
#include "stamps.h"

namespace fdpreserve {

namespace {

// Appends sub-schemas to in for as long as it lives.
class appended_schemas {
 public:
  explicit appended_schemas(interned_input& in)
      : in_(in), size_(in.schemas.size()) {}
  ~appended_schemas() { in_.schemas.truncate(size_); }
  appended_schemas(const appended_schemas&) = delete;
  appended_schemas& operator=(const appended_schemas&) = delete;

  void add(std::span<const attr_id> names) {
    for (attr_id a : names) in_.schemas.push(a);
    in_.schemas.close();
  }

 private:
  interned_input& in_;
  const std::size_t size_;
};

// Closes z, stopping once it holds target; whether it does. The work is
// counted in index.steps().
bool derives(closure_index& index, id_set& z, attr_id target) {
  if (z.contains(target)) return true;
  bool found = false;
  auto found_target = [&](attr_id a) { return found = a == target; };
  closure_index::run run(index, z, found_target);
  while (run.advance(std::size_t{1} << 16, found_target)) {
  }
  return found;
}

// The rules whose right attribute is on no left side (leaves): they enable
// nothing, so closures leave them out and ask them afterwards, by that
// attribute. Their left sides are copied side by side, by right attribute,
// so that asking one walks memory in order.
class leaf_rules {
 public:
  // Moves the leaves out of rules.
  leaf_rules(const id_lists& sides, std::size_t attribute_count,
             std::vector<rule>& rules)
      : leaf_(attribute_count, 1), first_(attribute_count + 1, 0) {
    for (const rule& r : rules) {
      for (attr_id a : sides[r.lhs]) leaf_[a] = 0;
    }
    std::vector<rule> leaves;
    for (const rule& r : rules) {
      if (leaf_[r.rhs] != 0) leaves.push_back(r);
    }
    std::erase_if(rules, [&](const rule& r) { return leaf_[r.rhs] != 0; });
    std::stable_sort(
        leaves.begin(), leaves.end(),
        [](const rule& x, const rule& y) { return x.rhs < y.rhs; });
    for (const rule& r : leaves) {
      ++first_[r.rhs + 1];
      const std::span<const attr_id> lhs = sides[r.lhs];
      begin_.push_back(static_cast<std::uint32_t>(items_.size()));
      items_.insert(items_.end(), lhs.begin(), lhs.end());
    }
    begin_.push_back(static_cast<std::uint32_t>(items_.size()));
    for (std::size_t a = 0; a < attribute_count; ++a)
      first_[a + 1] += first_[a];
  }
  bool is_leaf(attr_id a) const { return leaf_[a] != 0; }
  // Whether z, closed under the other rules, holds a or derives it.
  bool holds(attr_id a, const id_set& z) {
    return z.contains(a) || (is_leaf(a) && derived(a, z) != nullptr);
  }
  // The left side of a rule to leaf a that z holds, or null.
  const std::span<const attr_id>* derived(attr_id a, const id_set& z) {
    for (std::uint32_t k = first_[a]; k < first_[a + 1]; ++k) {
      found_ = {items_.data() + begin_[k], items_.data() + begin_[k + 1]};
      if (z.contains_all(found_)) return &found_;
    }
    return nullptr;
  }

 private:
  std::vector<char> leaf_;            // per name: on no left side
  std::vector<std::uint32_t> first_;  // per name: its first rule
  std::vector<std::uint32_t> begin_;  // per rule: its left side in items_
  std::vector<attr_id> items_;
  std::span<const attr_id> found_;
};

// Whether the closure of z (under index's rules, and the leaves) holds
// target; z is closed, or as far as it takes to find target.
bool derives_with_leaves(closure_index& index, leaf_rules& leaves, id_set& z,
                         attr_id target) {
  if (z.contains(target)) return true;
  if (!leaves.is_leaf(target)) return derives(index, z, target);
  index.close(z, [](attr_id) { return false; });
  return leaves.derived(target, z) != nullptr;
}

// Drops from part each name without which target stays in the closure: the
// result is minimal, since a name kept once is needed by every subset.
void reduce(closure_index& index, leaf_rules& leaves, id_set& z,
            std::vector<attr_id>& part, attr_id target) {
  for (std::size_t i = 0; i < part.size();) {
    z.clear();
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (k != i) z.insert(part[k]);
    }
    if (derives_with_leaves(index, leaves, z, target)) {
      part.erase(part.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// The closure of a lost side's reached set, with how each name came in: the
// left side of the rule that added it, so that a derivation can be walked
// back to the names of the reached set it needs.
class traced_closure {
 public:
  explicit traced_closure(std::size_t attribute_count)
      : z_(attribute_count),
        from_(attribute_count),
        wanted_(attribute_count),
        seen_(attribute_count) {}

  // Closes start under index's rules, stopping once it holds every name of
  // targets that is no leaf (a leaf is asked of leaves afterwards).
  void close(closure_index& index, leaf_rules& leaves,
             std::span<const attr_id> start, std::span<const attr_id> targets) {
    leaves_ = &leaves;
    z_.clear();
    from_.clear();
    wanted_.clear();
    sources_.clear();
    for (attr_id a : start) z_.insert(a);
    std::size_t missing = 0;
    bool leaf_wanted = false;
    for (attr_id t : targets) {
      if (leaves.is_leaf(t)) {
        leaf_wanted |= !z_.contains(t);
      } else if (!z_.contains(t) && wanted_.insert(t)) {
        ++missing;
      }
    }
    if (missing == 0 && !leaf_wanted) return;
    index.close(z_, [&](attr_id a, std::span<const attr_id> lhs) {
      from_.get(a) = {static_cast<std::uint32_t>(sources_.size()),
                      static_cast<std::uint32_t>(lhs.size())};
      sources_.insert(sources_.end(), lhs.begin(), lhs.end());
      return !leaf_wanted && wanted_.contains(a) && --missing == 0;
    });
  }
  bool contains(attr_id a) const { return leaves_->holds(a, z_); }

  // The names of start that the recorded derivation of target uses, sorted.
  std::vector<attr_id> support(attr_id target) {
    std::vector<attr_id> out;
    seen_.clear();
    std::vector<attr_id> todo{target};
    seen_.insert(target);
    if (!z_.contains(target)) {
      // A leaf: from the left side of a rule to it.
      todo.clear();
      for (attr_id b : *leaves_->derived(target, z_)) {
        if (seen_.insert(b)) todo.push_back(b);
      }
    }
    while (!todo.empty()) {
      const attr_id b = todo.back();
      todo.pop_back();
      if (!from_.is_set(b)) {
        out.push_back(b);  // a name of start
        continue;
      }
      const source from = from_.value_or(b, {});
      for (std::uint32_t k = from.begin; k < from.begin + from.size; ++k) {
        if (seen_.insert(sources_[k])) todo.push_back(sources_[k]);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct source {
    std::uint32_t begin = 0, size = 0;  // in sources_
  };
  id_set z_;
  stamped<source> from_;  // per name that a rule added
  id_set wanted_;
  id_set seen_;
  std::vector<attr_id> sources_;
  leaf_rules* leaves_ = nullptr;
};

// Sets z to the closure of part under index's rules.
void close_part(closure_index& index, id_set& z,
                std::span<const attr_id> part) {
  z.clear();
  for (attr_id b : part) z.insert(b);
  index.close(z, [](attr_id) { return false; });
}

// Stores in key a key of the relation of in's names under rules, sorted:
// the names on no right side, then the first names their closure misses,
// then each of those dropped, latest first, when the others derive it.
// Returns false when the drops stopped at key_reduction_budget index
// entries (key is then a key, maybe not minimal). Its index is gone when it
// returns, before the join is tested again.
bool find_key(const interned_input& in, std::span<const rule> rules,
              std::vector<attr_id>& key) {
  // Every key holds the names on no right side; the first names that their
  // closure misses make it a key.
  const std::size_t n = in.attribute_count;
  std::vector<char> on_right(n, 0);
  for (const rule& r : rules) on_right[r.rhs] = 1;
  closure_index index(in.left_sides, n, rules);
  id_set z(n);
  for (attr_id a = 0; a < n; ++a) {
    if (!on_right[a]) {
      key.push_back(a);
      z.insert(a);
    }
  }
  const std::size_t needed = key.size();
  index.close(z, [](attr_id) { return false; });
  for (attr_id a = 0; a < n; ++a) {
    if (z.contains(a)) continue;
    key.push_back(a);
    z.insert(a);
    index.close(z, [](attr_id) { return false; });
  }
  // A name added later cannot come from those before it, but an earlier one
  // may come from later ones: each is tried, latest first.
  bool reduced = true;
  const std::uint64_t begin = index.steps();
  for (std::size_t i = key.size(); i-- > needed;) {
    if (index.steps() - begin > key_reduction_budget) {
      reduced = false;
      break;
    }
    const attr_id a = key[i];
    z.clear();
    for (attr_id b : key) {
      if (b != a) z.insert(b);
    }
    if (derives(index, z, a)) {
      key.erase(key.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::sort(key.begin(), key.end());
  return reduced;
}

}  // namespace

std::vector<char> held_names(const interned_input& in) {
  std::vector<char> held(in.attribute_count, 0);
  for (attr_id a : in.schemas.items()) held[a] = 1;
  return held;
}

namespace {

// What the planner leaves to its check: the lost dependencies, sorted, and
// the rules that the added sub-schemas preserve (views of plan's parts and
// of rest).
struct planned {
  std::vector<dep_id> lost;
  std::vector<std::vector<attr_id>> rest;
  std::vector<preserved_rule> preserved;
};

// Adds to plan the sub-schemas that keep the lost dependencies of ex. Its
// indexes and sets end with it, before the check builds its own.
planned plan_added(const interned_input& in, const explanation& ex,
                   const std::vector<char>& held,
                   const std::vector<rule>& rules, repair_plan& plan) {
  const std::size_t n = in.attribute_count;
  planned out;
  std::vector<dep_id>& lost = out.lost;
  std::vector<std::vector<attr_id>>& rest = out.rest;
  std::vector<preserved_rule>& preserved = out.preserved;
  std::vector<rule> inner = rules;
  leaf_rules leaves(in.left_sides, n, inner);
  closure_index index(in.left_sides, n, inner);
  std::vector<rule>().swap(inner);  // indexed
  id_set scratch(n);
  traced_closure traced(n);
  id_set available(n);  // the reached set of the side under way, held
  id_set lost_target(n);
  std::vector<attr_id> lost_targets;
  // The lost dependencies by left side (equal sides of different words
  // together, since they reach the same), each side's in input order.
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    if (!ex.lost(d)) continue;
    lost.push_back(d);
    if (held[in.dep_rhs[d]] && lost_target.insert(in.dep_rhs[d]))
      lost_targets.push_back(in.dep_rhs[d]);
  }
  std::stable_sort(lost.begin(), lost.end(), [&](dep_id x, dep_id y) {
    const std::span<const attr_id> a = in.lhs_of(x), b = in.lhs_of(y);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  std::map<std::vector<attr_id>, std::size_t> by_part;
  // For the side under way: per right attribute, the first added
  // sub-schema that holds it and whose part growing the side reaches.
  std::unordered_map<attr_id, std::size_t> keeper;
  std::vector<attr_id> reached, start, targets;
  // The sides in the order of their first lost dependency: [begin, end)
  // in lost.
  std::vector<std::pair<std::size_t, std::size_t>> sides;
  for (std::size_t i = 0; i < lost.size();) {
    const std::span<const attr_id> lhs = in.lhs_of(lost[i]);
    std::size_t j = i;
    auto same_side = [&](dep_id e) {
      const std::span<const attr_id> other = in.lhs_of(e);
      return std::equal(other.begin(), other.end(), lhs.begin(), lhs.end());
    };
    while (j < lost.size() && same_side(lost[j])) ++j;
    sides.emplace_back(i, j);
    i = j;
  }
  std::sort(sides.begin(), sides.end(), [&](const auto& x, const auto& y) {
    return lost[x.first] < lost[y.first];
  });
  for (auto [i, j] : sides) {
    const std::span<const attr_id> lhs = in.lhs_of(lost[i]);
    available.clear();
    start.clear();
    ex.reached(lost[i], reached);
    for (attr_id b : reached) {
      if (held[b]) {
        available.insert(b);
        start.push_back(b);
      }
    }
    keeper.clear();
    auto offer = [&](std::size_t k) {
      for (attr_id t : plan.added[k].names) keeper.try_emplace(t, k);
    };
    for (std::size_t k = 0; k < plan.added.size(); ++k) {
      const std::vector<attr_id>& part = plan.added[k].part;
      if (std::all_of(part.begin(), part.end(),
                      [&](attr_id b) { return available.contains(b); }))
        offer(k);
    }
    targets.clear();
    for (std::size_t k = i; k < j; ++k) {
      if (held[in.dep_rhs[lost[k]]]) targets.push_back(in.dep_rhs[lost[k]]);
    }
    bool traced_side = false;
    for (; i < j; ++i) {
      const dep_id d = lost[i];
      const attr_id a = in.dep_rhs[d];
      if (!held[a]) {
        plan.not_repaired.push_back({d, a});
        continue;
      }
      if (const auto it = keeper.find(a); it != keeper.end()) {
        plan.added[it->second].keeps.push_back(d);
        continue;
      }
      if (!traced_side) {
        traced.close(index, leaves, start, targets);
        traced_side = true;
      }
      if (!traced.contains(a)) {
        // Only names of the left side can be in the reached set and in no
        // sub-schema: a growth adds names of sub-schemas.
        const auto it = std::find_if(lhs.begin(), lhs.end(),
                                     [&](attr_id b) { return !held[b]; });
        if (it == lhs.end()) {
          throw std::logic_error("a lost dependency's closure misses it");
        }
        plan.not_repaired.push_back({d, *it});
        continue;
      }
      std::vector<attr_id> part = traced.support(a);
      reduce(index, leaves, scratch, part, a);
      const auto [it, fresh] = by_part.try_emplace(part, plan.added.size());
      if (fresh) plan.added.push_back({part, std::move(part), {}});
      added_sub_schema& s = plan.added[it->second];
      s.keeps.push_back(d);
      if (fresh) {
        // The lost right attributes that the part derives come with it, so
        // that later sides whose growth reaches the part find it (those
        // that none finds go again below).
        close_part(index, scratch, s.part);
        for (attr_id t : lost_targets) {
          if (!std::binary_search(s.part.begin(), s.part.end(), t) &&
              leaves.holds(t, scratch))
            s.names.push_back(t);
        }
        std::sort(s.names.begin(), s.names.end());
      }
      offer(it->second);
    }
  }
  std::sort(
      plan.not_repaired.begin(), plan.not_repaired.end(),
      [](const unrepaired& x, const unrepaired& y) { return x.dep < y.dep; });
  for (added_sub_schema& s : plan.added)
    std::sort(s.keeps.begin(), s.keeps.end());
  std::sort(plan.added.begin(), plan.added.end(),
            [](const added_sub_schema& x, const added_sub_schema& y) {
              return x.keeps.front() < y.keeps.front();
            });

  // Each sub-schema holds its part and the right attributes of what it
  // keeps, no more.
  for (added_sub_schema& s : plan.added) {
    std::vector<attr_id> names = s.part;
    for (dep_id d : s.keeps) names.push_back(in.dep_rhs[d]);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    s.names = std::move(names);
  }

  std::sort(lost.begin(), lost.end());
  // Inside each added sub-schema, its part derives the rest (closed again
  // here, not taken from the plan): rules that it preserves, from which the
  // growths may start, as from what they reached before.
  rest.resize(plan.added.size());
  for (std::size_t k = 0; k < plan.added.size(); ++k) {
    const added_sub_schema& s = plan.added[k];
    std::set_difference(s.names.begin(), s.names.end(), s.part.begin(),
                        s.part.end(), std::back_inserter(rest[k]));
    close_part(index, scratch, s.part);
    if (std::all_of(rest[k].begin(), rest[k].end(),
                    [&](attr_id t) { return leaves.holds(t, scratch); })) {
      preserved.push_back({s.part, rest[k]});
    }
  }
  return out;
}

}  // namespace

repair_plan plan_repairs(interned_input& in, const explanation& ex) {
  repair_plan plan;
  if (ex.preserved()) return plan;
  const std::vector<char> held = held_names(in);
  // Equal rules of equal left sides on different words would cost every
  // closure that reaches them: once each.
  std::vector<rule> rules = ex.closure_rules();
  auto side_less = [&](const rule& x, const rule& y) {
    const std::span<const attr_id> a = in.left_sides[x.lhs];
    const std::span<const attr_id> b = in.left_sides[y.lhs];
    if (x.rhs != y.rhs) return x.rhs < y.rhs;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  std::sort(rules.begin(), rules.end(), side_less);
  rules.erase(std::unique(rules.begin(), rules.end(),
                          [&](const rule& x, const rule& y) {
                            return !side_less(x, y) && !side_less(y, x);
                          }),
              rules.end());
  planned p = plan_added(in, ex, held, rules, plan);
  // The check: the dependencies lost before, tested again with the added
  // sub-schemas (the others stay kept).
  appended_schemas appended(in);
  for (const added_sub_schema& s : plan.added) appended.add(s.names);
  const std::vector<dep_id> lost = lost_among(
      in, std::move(rules), p.lost,
      [&](dep_id d, id_set& z) { return ex.reached(d, z); }, p.preserved);
  plan.lost_after = lost.size();
  if (!std::equal(lost.begin(), lost.end(), plan.not_repaired.begin(),
                  plan.not_repaired.end(),
                  [](dep_id d, const unrepaired& u) { return d == u.dep; })) {
    throw std::logic_error("a repaired dependency is still lost");
  }
  return plan;
}

key_repair repair_join(interned_input& in, const repair_plan& plan,
                       const dropped_names* dropped,
                       std::span<const std::string_view> left_out,
                       std::span<const rule> rules) {
  key_repair out;
  out.left_out = left_out;
  appended_schemas appended(in);
  for (const added_sub_schema& s : plan.added) appended.add(s.names);
  dropped_names after;
  if (dropped != nullptr && !dropped->count.empty()) {
    after = *dropped;
    after.count.resize(in.schemas.size(), 0);
  }
  const bool preserved = plan.lost_after == 0;
  out.join = test_lossless(in, &after, preserved, rules, true);
  if (out.join.lossless || out.join.by == lossless_result::reason::uncovered) {
    return out;
  }

  out.reduced = find_key(in, rules, out.key);
  out.added = true;
  appended.add(out.key);
  if (!after.count.empty()) {
    after.count.push_back(static_cast<std::uint32_t>(left_out.size()));
    after.most = static_cast<schema_id>(in.schemas.size() - 1);
    after.most_holds_all = true;
  }
  out.join = test_lossless(in, &after, preserved, rules, true);
  return out;
}

}  // namespace fdpreserve
