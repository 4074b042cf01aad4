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

// A growing set of rules "left side -> attribute", indexed for the linear
// closure: rules with the same left side form one group, which counts the
// left-side attributes not yet in the set and fires once all are.
class rule_set {
 public:
  rule_set(const id_lists& left_sides, std::size_t attribute_count)
      : left_sides_(left_sides),
        by_attr_(attribute_count),
        group_of_(left_sides.size(), none) {}

  void add(std::uint32_t lhs, attr_id rhs) {
    std::uint32_t g = group_of_[lhs];
    if (g == none) {
      g = group_of_[lhs] = static_cast<std::uint32_t>(group_head_.size());
      group_head_.push_back(none);
      group_lhs_.push_back(lhs);
      group_need_.push_back(
          static_cast<std::uint32_t>(left_sides_.begin[lhs + 1] -
                                     left_sides_.begin[lhs]));
      left_stamp_.push_back(0);
      left_count_.push_back(0);
      if (group_need_[g] == 0) unconditional_.push_back(g);
      for (const attr_id* a = left_sides_.first(lhs);
           a != left_sides_.last(lhs); ++a) {
        by_attr_[*a].push_back(g);
      }
    }
    rule_next_.push_back(group_head_[g]);
    rule_rhs_.push_back(rhs);
    group_head_[g] = static_cast<std::uint32_t>(rule_rhs_.size() - 1);
  }

  // Calls rule(lhs, rhs) for every rule.
  template <class Rule>
  void visit(Rule&& rule) const {
    for (std::uint32_t g = 0; g < group_head_.size(); ++g) {
      for (std::uint32_t r = group_head_[g]; r != none; r = rule_next_[r]) {
        rule(group_lhs_[g], rule_rhs_[r]);
      }
    }
  }

  // Adds to z what the rules derive from it. After each attribute it adds,
  // calls found(a); a true answer stops the closure there.
  template <class Found>
  void close(id_set& z, Found&& found) {
    if (++epoch_ == 0) {
      std::fill(left_stamp_.begin(), left_stamp_.end(), 0);
      epoch_ = 1;
    }
    auto fire = [&](std::uint32_t g) {
      for (std::uint32_t r = group_head_[g]; r != none; r = rule_next_[r]) {
        if (z.insert(rule_rhs_[r]) && found(rule_rhs_[r])) return true;
      }
      return false;
    };
    for (std::uint32_t g : unconditional_) {
      if (fire(g)) return;
    }
    // z's members double as the queue: what fire() inserts is visited too.
    for (std::size_t i = 0; i < z.members().size(); ++i) {
      for (std::uint32_t g : by_attr_[z.members()[i]]) {
        if (left_stamp_[g] != epoch_) {
          left_stamp_[g] = epoch_;
          left_count_[g] = group_need_[g];
        }
        if (--left_count_[g] == 0 && fire(g)) return;
      }
    }
  }

 private:
  const id_lists& left_sides_;
  std::vector<std::vector<std::uint32_t>> by_attr_;  // attr -> groups
  std::vector<std::uint32_t> group_of_;              // left side -> group
  std::vector<std::uint32_t> group_head_;  // group -> its latest rule
  std::vector<std::uint32_t> group_lhs_;   // group -> left side
  std::vector<std::uint32_t> group_need_;  // group -> left-side size
  std::vector<std::uint32_t> left_stamp_, left_count_;
  std::vector<std::uint32_t> unconditional_;  // groups with no left side
  std::vector<std::uint32_t> rule_next_, rule_rhs_;
  std::uint32_t epoch_ = 0;
};

class engine {
 public:
  explicit engine(problem& p)
      : p_(p),
        z_(p.attribute_count),
        targets_(p.attribute_count),
        part_(p.attribute_count),
        missing_(p.attribute_count),
        known_(p.left_sides, p.attribute_count) {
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
        known_.add(lhs, rhs);
      } else {
        rest.push_back(i);
      }
    }
    if (rest.empty()) return true;

    // Step 2: test the rest against the closure under G.
    std::vector<std::uint32_t> unproven;
    for_each_left_side(rest, [&](const std::uint32_t* first,
                                 const std::uint32_t* last) {
      grow_known(p_.dep_lhs[*first], first, last);
      for (const std::uint32_t* d = first; d != last; ++d) {
        if (!z_.contains(p_.dep_rhs[*d])) unproven.push_back(*d);
      }
    });
    if (unproven.empty()) return true;

    // Step 3: the closure under the whole list is the closure under G + U.
    rule_set all(p_.left_sides, p_.attribute_count);
    known_.visit([&](std::uint32_t lhs, attr_id rhs) { all.add(lhs, rhs); });
    for (std::uint32_t d : unproven) all.add(p_.dep_lhs[d], p_.dep_rhs[d]);
    z_.clear();
    all.close(z_, [](attr_id) { return false; });
    for (attr_id a : z_.members()) {
      if (!schemas_of(a).empty()) from_nothing_.push_back(a);
    }

    bool preserved = true;
    for_each_left_side(unproven, [&](const std::uint32_t* first,
                                     const std::uint32_t* last) {
      if (!preserved) return;
      std::uint32_t lhs = p_.dep_lhs[*first];
      std::size_t left = grow_known(lhs, first, last);
      if (left > 0 && !grow_through_schemas(all, left)) {
        preserved = false;
        return;
      }
      for (const std::uint32_t* d = first; d != last; ++d) {
        known_.add(lhs, p_.dep_rhs[*d]);
      }
    });
    return preserved;
  }

 private:
  struct span {
    const attr_id* first;
    const attr_id* last;
    bool empty() const { return first == last; }
  };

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
    std::vector<std::uint32_t> fill(schema_index_begin_.begin(),
                                    schema_index_begin_.end() - 1);
    for (std::uint32_t r = 0; r < s.size(); ++r) {
      for (const attr_id* a = s.first(r); a != s.last(r); ++a) {
        schema_index_[fill[*a]++] = r;
      }
    }
    queued_.assign(s.size(), 0);
  }

  bool inside_one_schema(std::uint32_t lhs, attr_id rhs) const {
    const attr_id* first = p_.left_sides.first(lhs);
    const attr_id* last = p_.left_sides.last(lhs);
    span candidates = schemas_of(rhs);
    for (const attr_id* a = first; a != last; ++a) {
      const span s = schemas_of(*a);
      if (s.last - s.first < candidates.last - candidates.first) candidates = s;
    }
    for (const attr_id* r = candidates.first; r != candidates.last; ++r) {
      const attr_id* rf = p_.schemas.first(*r);
      const attr_id* rl = p_.schemas.last(*r);
      if (holds(rf, rl, rhs) &&
          std::all_of(first, last, [&](attr_id a) { return holds(rf, rl, a); })) {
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
    z_.clear();
    for (const attr_id* a = p_.left_sides.first(lhs);
         a != p_.left_sides.last(lhs); ++a) {
      z_.insert(*a);
    }
    targets_.clear();
    std::size_t left = 0;
    for (const std::uint32_t* d = first; d != last; ++d) {
      if (!z_.contains(p_.dep_rhs[*d]) && targets_.insert(p_.dep_rhs[*d])) {
        ++left;
      }
    }
    if (left > 0) {
      known_.close(z_, [&](attr_id a) { return targets_.contains(a) && --left == 0; });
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
      if (!z_.contains(a) && add(a)) {
        done = true;
        break;
      }
    }
    if (!done) {
      for (std::size_t i = 0; i < z_.members().size(); ++i) {
        touch(z_.members()[i]);
      }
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
  std::vector<char> queued_;                 // per sub-schema
  id_set z_, targets_, part_, missing_;
  rule_set known_;
  std::vector<attr_id> from_nothing_;  // in a sub-schema and derived from {}
};

}  // namespace

bool preserves(problem p) { return engine(p).run(); }

}  // namespace fdpreserve
