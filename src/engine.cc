// How the verdict is reached without growing every left side through every
// sub-schema:
//
// A dependency X->A is preserved when A lies in Z*(X), the least set that
// holds X and, for every sub-schema R, cl(Z* & R) & R, where cl is the
// closure under the whole list F. Z*(X) is also the closure of X under every
// dependency already known to be preserved, and the verdict does not depend on
// the order in which dependencies are tested. So:
//
// 1. A dependency whose attributes all lie in one sub-schema is preserved
//    (call these G). One whose right attribute lies in no sub-schema and not in
//    its left side is not: Z* only gains attributes of sub-schemas.
// 2. Every other dependency is first tested against the closure under G alone;
//    what passes is preserved and, being implied by G, can be left out of F
//    without changing cl. What fails forms U, and cl = closure under G + U.
// 3. Each dependency of U is tested against the closure under the deps known
//    preserved so far; failing that, Z*(X) is grown with a worklist of the
//    sub-schemas whose part of Z grew, closing under G + U. A dependency shown
//    preserved joins the known ones; one that is not ends the test.
// Every growth stops as soon as the attributes it is looking for are found.
#include "engine.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace fdpreserve {

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Sorts each list and drops repeated ids.
void canonicalize(id_lists& lists) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto first = lists.items.begin() + lists.begin[i];
    const auto last = lists.items.begin() + lists.begin[i + 1];
    std::sort(first, last);
    const auto end = std::unique(first, last);
    std::move(first, end, lists.items.begin() + out);
    lists.begin[i] = out;
    out += static_cast<std::uint32_t>(end - first);
  }
  lists.begin.back() = out;
  lists.items.resize(out);
}

bool holds(const attr_id* first, const attr_id* last, attr_id a) {
  return std::binary_search(first, last, a);
}

// A set of ids below a fixed bound with O(1) clearing; its members are kept
// in insertion order, so a closure can use them as its queue.
class id_set {
 public:
  explicit id_set(std::size_t bound) : stamp_(bound, 0) {}

  void clear() {
    members_.clear();
    if (++epoch_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      epoch_ = 1;
    }
  }
  bool contains(std::uint32_t a) const { return stamp_[a] == epoch_; }
  bool insert(std::uint32_t a) {
    if (contains(a)) return false;
    stamp_[a] = epoch_;
    members_.push_back(a);
    return true;
  }
  const std::vector<std::uint32_t>& members() const { return members_; }

 private:
  std::vector<std::uint32_t> stamp_;
  std::vector<std::uint32_t> members_;
  std::uint32_t epoch_ = 1;
};

struct rule {
  std::uint32_t lhs;  // index into the left sides
  attr_id rhs;
};

// A fixed set of rules "left side -> attribute", indexed for the linear
// closure. Rules with one left-side attribute fire as soon as it is reached;
// the others are grouped by left side, and a group counts the attributes it
// still misses and fires once it misses none. Everything lives in flat
// arrays, so a closure step touches few cache lines.
class rule_set {
 public:
  rule_set(const id_lists& left_sides, std::size_t attribute_count,
           const std::vector<rule>& rules)
      : unit_begin_(attribute_count + 1, 0),
        use_begin_(attribute_count + 1, 0) {
    std::vector<std::uint32_t> group_of(left_sides.size(), none);
    std::vector<std::uint32_t> group_lhs;
    for (const rule& r : rules) {
      const std::size_t size =
          left_sides.begin[r.lhs + 1] - left_sides.begin[r.lhs];
      if (size == 0) {
        unconditional_.push_back(r.rhs);
      } else if (size == 1) {
        ++unit_begin_[*left_sides.first(r.lhs) + 1];
      } else if (group_of[r.lhs] == none) {
        group_of[r.lhs] = static_cast<std::uint32_t>(group_lhs.size());
        group_lhs.push_back(r.lhs);
        groups_.push_back({0, 0, static_cast<std::uint32_t>(size), 0});
        for (const attr_id* a = left_sides.first(r.lhs);
             a != left_sides.last(r.lhs); ++a) {
          ++use_begin_[*a + 1];
        }
      }
    }
    // Rules of a group are counted into the next group's start, then summed.
    groups_.push_back({0, 0, 0, 0});
    for (const rule& r : rules) {
      if (group_of[r.lhs] != none) ++groups_[group_of[r.lhs] + 1].rhs_begin;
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
    std::vector<std::uint32_t> use_fill(use_begin_.begin(),
                                        use_begin_.end() - 1);
    std::vector<std::uint32_t> rhs_fill(groups_.size() - 1);
    for (std::size_t g = 0; g + 1 < groups_.size(); ++g) {
      rhs_fill[g] = groups_[g].rhs_begin;
      for (const attr_id* a = left_sides.first(group_lhs[g]);
           a != left_sides.last(group_lhs[g]); ++a) {
        use_group_[use_fill[*a]++] = static_cast<std::uint32_t>(g);
      }
    }
    for (const rule& r : rules) {
      const std::size_t size =
          left_sides.begin[r.lhs + 1] - left_sides.begin[r.lhs];
      if (size == 1) {
        unit_rhs_[unit_fill[*left_sides.first(r.lhs)]++] = r.rhs;
      } else if (size > 1) {
        group_rhs_[rhs_fill[group_of[r.lhs]]++] = r.rhs;
      }
    }
  }

  // How much work the closures so far have done, in index entries visited.
  std::uint64_t steps() const { return steps_; }

  // Adds to z what the rules derive from it. After each attribute it adds,
  // calls found(a); a true answer stops the closure there.
  template <class Found>
  void close(id_set& z, Found&& found) {
    if (++epoch_ == 0) {
      for (group& g : groups_) g.stamp = 0;
      epoch_ = 1;
    }
    for (attr_id a : unconditional_) {
      if (z.insert(a) && found(a)) return;
    }
    // z's members double as the queue: what is inserted is visited too.
    for (std::size_t i = 0; i < z.members().size(); ++i) {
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
          s.left = s.need;
        }
        if (--s.left != 0) continue;
        for (std::uint32_t r = s.rhs_begin; r != groups_[g + 1].rhs_begin;
             ++r) {
          if (z.insert(group_rhs_[r]) && found(group_rhs_[r])) return;
        }
      }
    }
  }

 private:
  struct group {
    std::uint32_t stamp;      // epoch in which left is valid
    std::uint32_t left;       // left-side attributes not reached yet
    std::uint32_t need;       // size of the left side
    std::uint32_t rhs_begin;  // its right attributes start in group_rhs_
  };

  std::vector<attr_id> unconditional_;  // right sides of empty left sides
  std::vector<std::uint32_t> unit_begin_;
  std::vector<attr_id> unit_rhs_;  // attr -> what it alone derives
  std::vector<std::uint32_t> use_begin_;
  std::vector<std::uint32_t> use_group_;  // attr -> groups that need it
  std::vector<group> groups_;             // one past the last: a sentinel
  std::vector<attr_id> group_rhs_;
  std::uint32_t epoch_ = 0;
  std::uint64_t steps_ = 0;
};

class engine {
 public:
  explicit engine(problem& p)
      : p_(p),
        z_(p.attribute_count),
        targets_(p.attribute_count),
        part_(p.attribute_count),
        missing_(p.attribute_count) {
    canonicalize(p_.schemas);
    canonicalize(p_.left_sides);
    index_schemas();
  }

  bool run() {
    // Step 1: sort the dependencies into trivial, inside a sub-schema (G),
    // and the rest.
    std::vector<std::uint32_t> rest;
    for (std::uint32_t i = 0; i < p_.dep_rhs.size(); ++i) {
      const std::uint32_t lhs = p_.dep_lhs[i];
      const attr_id rhs = p_.dep_rhs[i];
      if (holds(p_.left_sides.first(lhs), p_.left_sides.last(lhs), rhs)) {
        continue;
      }
      if (schemas_of(rhs).empty()) return false;
      if (inside_one_schema(lhs, rhs)) {
        known_rules_.push_back({lhs, rhs});
      } else {
        rest.push_back(i);
      }
    }
    if (rest.empty()) return true;
    // Every test below is a closure under G, so when there are more tests
    // than rules in G, it pays to drop first the rules of G that the others
    // imply (a fixed share of a large input's dependencies lies inside some
    // sub-schema, and most of those follow from the rest).
    if (rest.size() > known_rules_.size()) drop_implied_known();
    rebuild_known();

    // Step 2: test the rest against the closure under G.
    std::vector<std::uint32_t> unproven;
    for_each_left_side(
        rest, [&](const std::uint32_t* first, const std::uint32_t* last) {
          grow_known(p_.dep_lhs[*first], first, last);
          for (const std::uint32_t* d = first; d != last; ++d) {
            if (!z_.contains(p_.dep_rhs[*d])) unproven.push_back(*d);
          }
        });
    if (unproven.empty()) return true;

    // Step 3: the closure under the whole list is the closure under G + U.
    std::vector<rule> g_and_u = known_rules_;
    for (std::uint32_t d : unproven)
      g_and_u.push_back({p_.dep_lhs[d], p_.dep_rhs[d]});
    rule_set all(p_.left_sides, p_.attribute_count, g_and_u);
    std::vector<rule>().swap(g_and_u);
    z_.clear();
    all.close(z_, [](attr_id) { return false; });
    for (attr_id a : z_.members()) {
      if (!schemas_of(a).empty()) from_nothing_.push_back(a);
    }

    bool preserved = true;
    for_each_left_side(
        unproven, [&](const std::uint32_t* first, const std::uint32_t* last) {
          if (!preserved) return;
          const std::uint32_t lhs = p_.dep_lhs[*first];
          const std::size_t left = grow_known(lhs, first, last);
          if (left > 0 && !grow_through_schemas(all, left)) {
            preserved = false;
            return;
          }
          for (const std::uint32_t* d = first; d != last; ++d) {
            known_rules_.push_back({lhs, p_.dep_rhs[*d]});
          }
          // Deps shown preserved speed up the later tests. Rebuilding their
          // index costs a pass over all left sides, so it is done when they
          // have doubled or when the growths since the last rebuild cost
          // more than that pass: either way rebuilds cost no more than the
          // rest of the work.
          const std::uint64_t rebuild_cost =
              p_.left_sides.size() + p_.attribute_count + known_rules_.size();
          if (known_rules_.size() >= 2 * known_built_ ||
              all.steps() - steps_at_rebuild_ >= rebuild_cost) {
            rebuild_known();
            steps_at_rebuild_ = all.steps();
          }
        });
    return preserved;
  }

 private:
  // Sets z_ to the attributes of a left side.
  void start_at(std::uint32_t lhs) {
    z_.clear();
    for (const attr_id* a = p_.left_sides.first(lhs);
         a != p_.left_sides.last(lhs); ++a) {
      z_.insert(*a);
    }
  }

  // Whether rhs is in the closure of the left side under rules.
  bool implied(rule_set& rules, std::uint32_t lhs, attr_id rhs) {
    start_at(lhs);
    rules.close(z_, [&](attr_id a) { return a == rhs; });
    return z_.contains(rhs);
  }

  // Leaves in known_rules_ only rules that the ones kept before them do not
  // imply; the closure under them is the same. The kept ones are indexed
  // each time they double, so a rule is tested against at least half of
  // those kept before it.
  void drop_implied_known() {
    std::stable_sort(
        known_rules_.begin(), known_rules_.end(),
        [&](const rule& x, const rule& y) {
          return p_.left_sides.begin[x.lhs + 1] - p_.left_sides.begin[x.lhs] <
                 p_.left_sides.begin[y.lhs + 1] - p_.left_sides.begin[y.lhs];
        });
    std::vector<rule> kept;
    std::optional<rule_set> index;
    std::size_t indexed = 0;
    for (const rule& r : known_rules_) {
      if (index && implied(*index, r.lhs, r.rhs)) continue;
      kept.push_back(r);
      if (kept.size() >= 2 * indexed) {
        index.emplace(p_.left_sides, p_.attribute_count, kept);
        indexed = kept.size();
      }
    }
    known_rules_ = std::move(kept);
  }

  void rebuild_known() {
    known_.emplace(p_.left_sides, p_.attribute_count, known_rules_);
    known_built_ = known_rules_.size();
  }

  struct span {
    const attr_id* first;
    const attr_id* last;
    bool empty() const { return first == last; }
  };

  // One bit per attribute, so that a sub-schema that lacks one of a set of
  // attributes is mostly ruled out by one AND.
  static std::uint64_t signature(attr_id a) {
    return std::uint64_t{1} << ((a * 0x9E3779B97F4A7C15u) >> 58);
  }

  span schemas_of(attr_id a) const {
    return {schema_index_.data() + schema_index_begin_[a],
            schema_index_.data() + schema_index_begin_[a + 1]};
  }

  void index_schemas() {
    const id_lists& s = p_.schemas;
    schema_index_begin_.assign(p_.attribute_count + 1, 0);
    for (attr_id a : s.items) ++schema_index_begin_[a + 1];
    for (std::size_t a = 0; a < p_.attribute_count; ++a) {
      schema_index_begin_[a + 1] += schema_index_begin_[a];
    }
    schema_index_.resize(s.items.size());
    schema_index_signature_.resize(s.items.size());
    std::vector<std::uint64_t> schema_signature(s.size(), 0);
    for (std::uint32_t r = 0; r < s.size(); ++r) {
      for (const attr_id* a = s.first(r); a != s.last(r); ++a) {
        schema_signature[r] |= signature(*a);
      }
    }
    std::vector<std::uint32_t> fill(schema_index_begin_.begin(),
                                    schema_index_begin_.end() - 1);
    for (std::uint32_t r = 0; r < s.size(); ++r) {
      for (const attr_id* a = s.first(r); a != s.last(r); ++a) {
        schema_index_signature_[fill[*a]] = schema_signature[r];
        schema_index_[fill[*a]++] = r;
      }
    }
    queued_.assign(s.size(), 0);

    // Sub-schemas by their exact set of attributes, for the common case of a
    // dependency that has a sub-schema of just its own attributes. A slot
    // holds the high half of the hash beside the sub-schema, so that most
    // mismatches are seen without reading the sub-schema.
    std::size_t slots = 16;
    while (slots < 2 * s.size()) slots *= 2;
    exact_.assign(slots, empty_slot);
    for (std::uint32_t r = 0; r < s.size(); ++r) {
      if (s.first(r) == s.last(r)) continue;
      const std::uint64_t h = hash_ids(s.first(r), s.last(r));
      std::size_t i = h & (slots - 1);
      while (exact_[i] != empty_slot &&
             !matches(exact_[i], h, s.first(r), s.last(r))) {
        i = (i + 1) & (slots - 1);
      }
      exact_[i] = (h & ~std::uint64_t{0xFFFFFFFF}) | r;
    }
  }

  static constexpr std::uint64_t empty_slot = ~std::uint64_t{0};

  static std::uint64_t hash_ids(const attr_id* first, const attr_id* last) {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (; first != last; ++first) {
      h = (h ^ *first) * 0xBF58476D1CE4E5B9u;
      h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBu;
    return h ^ (h >> 29);
  }

  // Whether the slot holds the sub-schema of exactly [first, last), whose
  // hash is h.
  bool matches(std::uint64_t slot, std::uint64_t h, const attr_id* first,
               const attr_id* last) const {
    if ((slot ^ h) >> 32 != 0) return false;
    const auto r = static_cast<std::uint32_t>(slot);
    const attr_id* a = p_.schemas.first(r);
    if (p_.schemas.last(r) - a != last - first) return false;
    for (; first != last; ++first, ++a) {
      if (*a != *first) return false;
    }
    return true;
  }

  // Whether some sub-schema holds exactly the sorted ids [first, last).
  bool is_schema(const attr_id* first, const attr_id* last) const {
    const std::uint64_t h = hash_ids(first, last);
    const std::size_t mask = exact_.size() - 1;
    for (std::size_t i = h & mask; exact_[i] != empty_slot;
         i = (i + 1) & mask) {
      if (matches(exact_[i], h, first, last)) return true;
    }
    return false;
  }

  bool inside_one_schema(std::uint32_t lhs, attr_id rhs) {
    const attr_id* first = p_.left_sides.first(lhs);
    const attr_id* last = p_.left_sides.last(lhs);
    scratch_.assign(first, last);
    scratch_.insert(std::lower_bound(scratch_.begin(), scratch_.end(), rhs),
                    rhs);
    if (is_schema(scratch_.data(), scratch_.data() + scratch_.size()))
      return true;
    span candidates = schemas_of(rhs);
    std::uint64_t wanted = signature(rhs);
    for (const attr_id* a = first; a != last; ++a) {
      const span s = schemas_of(*a);
      if (s.last - s.first < candidates.last - candidates.first) candidates = s;
      wanted |= signature(*a);
    }
    const std::size_t from = candidates.first - schema_index_.data();
    const std::size_t to = candidates.last - schema_index_.data();
    for (std::size_t k = from; k != to; ++k) {
      if ((schema_index_signature_[k] & wanted) != wanted) continue;
      const attr_id* rf = p_.schemas.first(schema_index_[k]);
      const attr_id* rl = p_.schemas.last(schema_index_[k]);
      if (holds(rf, rl, rhs) && std::all_of(first, last, [&](attr_id a) {
            return holds(rf, rl, a);
          })) {
        return true;
      }
    }
    return false;
  }

  // Calls body(first, last) for each run of deps (indices) with one left side.
  template <class Body>
  void for_each_left_side(const std::vector<std::uint32_t>& deps, Body&& body) {
    std::size_t i = 0;
    while (i < deps.size()) {
      std::size_t j = i + 1;
      while (j < deps.size() && p_.dep_lhs[deps[j]] == p_.dep_lhs[deps[i]]) {
        ++j;
      }
      body(deps.data() + i, deps.data() + j);
      i = j;
    }
  }

  // Sets z_ to the closure of the left side under the known rules, stopping
  // once the right attributes of deps [first, last) are all in it; those are
  // left in targets_. Returns how many of them are still missing.
  std::size_t grow_known(std::uint32_t lhs, const std::uint32_t* first,
                         const std::uint32_t* last) {
    start_at(lhs);
    targets_.clear();
    std::size_t left = 0;
    for (const std::uint32_t* d = first; d != last; ++d) {
      if (!z_.contains(p_.dep_rhs[*d]) && targets_.insert(p_.dep_rhs[*d])) {
        ++left;
      }
    }
    if (left > 0) {
      known_->close(
          z_, [&](attr_id a) { return targets_.contains(a) && --left == 0; });
    }
    return left;
  }

  // Grows z_ to Z* (or until the `left` missing members of targets_ are in
  // it): sub-schemas whose part of z_ grew are closed under `all` again.
  // Returns whether every target was reached.
  bool grow_through_schemas(rule_set& all, std::size_t left) {
    std::deque<std::uint32_t> work;
    auto touch = [&](attr_id a) {
      for (const attr_id* r = schemas_of(a).first; r != schemas_of(a).last;
           ++r) {
        if (!queued_[*r]) {
          queued_[*r] = 1;
          work.push_back(*r);
        }
      }
    };
    auto add = [&](attr_id a) {
      z_.insert(a);
      touch(a);
      return targets_.contains(a) && --left == 0;
    };
    bool done = false;
    for (attr_id a : from_nothing_) {
      if (z_.insert(a) && targets_.contains(a) && --left == 0) {
        done = true;
        break;
      }
    }
    if (!done) {
      for (attr_id a : z_.members()) touch(a);
    }
    while (!done && !work.empty()) {
      const std::uint32_t r = work.front();
      work.pop_front();
      part_.clear();
      missing_.clear();
      for (const attr_id* a = p_.schemas.first(r); a != p_.schemas.last(r);
           ++a) {
        if (z_.contains(*a)) {
          part_.insert(*a);
        } else {
          missing_.insert(*a);
        }
      }
      std::size_t unseen = missing_.members().size();
      if (unseen > 0) {
        all.close(part_, [&](attr_id a) {
          return missing_.contains(a) && --unseen == 0;
        });
      }
      // r stays queued while its own results go in: they cannot make it
      // derive more.
      for (attr_id a : missing_.members()) {
        if (part_.contains(a) && add(a)) {
          done = true;
          break;
        }
      }
      queued_[r] = 0;
    }
    for (std::uint32_t r : work) queued_[r] = 0;
    return done;
  }

  problem& p_;
  std::vector<std::uint32_t> schema_index_begin_;
  std::vector<std::uint32_t> schema_index_;  // attr -> sub-schemas holding it
  std::vector<std::uint64_t> schema_index_signature_;  // and their signatures
  std::vector<char> queued_;                           // per sub-schema
  std::vector<std::uint64_t> exact_;  // hash tag and sub-schema, by hash
  std::vector<attr_id> scratch_;
  id_set z_, targets_, part_, missing_;
  std::vector<rule> known_rules_;  // deps known to be preserved
  std::optional<rule_set> known_;  // index of known_rules_[0, known_built_)
  std::size_t known_built_ = 0;
  std::uint64_t steps_at_rebuild_ = 0;
  std::vector<attr_id> from_nothing_;  // in a sub-schema and derived from {}
};

}  // namespace

bool preserves(problem p) { return engine(p).run(); }

}  // namespace fdpreserve
