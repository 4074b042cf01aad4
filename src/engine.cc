// How the verdict is reached without growing every left side through every
// sub-schema.
//
// A dependency X->A is preserved when A lies in Z*(X), the least set that
// holds X and, for every sub-schema R, cl(Z* & R) & R, where cl is the
// closure under the whole list F. Each step "Z & R -> what it gains" is a
// dependency that holds inside R, so Z*(X) is also closed under every
// dependency known to hold inside a sub-schema or to be preserved, and the
// verdict does not depend on the order of the tests. So:
//
// 1. Equal dependencies are tested once. One whose right attribute lies in
//    its left side is preserved; one whose right attribute lies in no
//    sub-schema is not (Z* only gains attributes of sub-schemas); one whose
//    attributes all lie in one sub-schema is preserved (call these G).
// 2. Every other dependency is tested against the closure under G: first by
//    unit rules alone (equivalent attributes and chains of G's one-attribute
//    rules answer in O(1), reach_index.h), then by a closure. Rules of G
//    whose right attribute is on no left side of G and has few rules (the
//    cheap leaves) enable nothing in these closures: they are left out and
//    asked only for a target. A closure that one slice does not end hands
//    over to the cone of its targets (cone.h: the rules of G that can take
//    part in deriving them), which decides exactly when it is small, so a
//    name with many rules of G (a key) costs a test only the rules of it
//    that the test needs; a side that holds a name with many rules of it
//    alone asks the cone before any closure. What passes is preserved and,
//    implied by G, can be left out of F without changing cl. What fails forms
//    U, and cl = closure under G + U.
// 3. Each distinct left side of U (equal sides on different lines once, for
//    all their targets) grows Z from itself; Z is kept closed under the
//    known rules K (G, the dependencies proven so far, and the steps learned
//    so far), and sub-schemas whose part of Z grew are stepped: a step
//    closes Z & R under G + U, looking only for attributes of R that are the
//    right side of some dependency (no other can be derived), first by unit
//    rules, then by a short closure of the part, and past that only for
//    what the closure of the whole of Z (kept beside the growth) derives;
//    such a step first waits, once per growth, while the closure under K
//    is still going (that closure may fill R first, and the whole of Z's
//    closure holds all it adds anyway); what a step gains joins Z and, as
//    Z & R -> gain, K. The closure under K and
//    the steps take turns in small slices, so a growth that a learned or
//    proven rule ends early is not first drowned in a large closure. When
//    only the verdict is wanted, K lives in the steps' index of G + U,
//    whose closures under K leave out the rules of U not proven yet: one
//    index instead of two.
//    A dependency shown preserved joins K; one that is not ends the test.
// Every growth stops as soon as the attributes it is looking for are found.
//
// What is done first is what can end a growth soonest, and what costs in
// proportion to a name's popularity waits (growth.h, closure_index.h): a
// closure wakes a group of rules only when the rarest name of its left side
// is reached, and visits names with long lists last; a growth queues the
// sub-schemas of names in many sub-schemas only when nothing else is left,
// steps a large sub-schema again only once its part has doubled (or when
// nothing else is left), and a step whose part holds the last step's part
// goes on with that closure. None of these changes what a growth reaches,
// only the order, so the verdict stands; each is guarded by a bench shape
// and a work-counting test (growth_test.cc).
//
// analyse() goes on past the first lost dependency: one whose right
// attribute lies in no sub-schema joins U (it still shapes cl), a growth
// that misses targets runs to Z* and records it, and the next side goes on.
// Lost growths run to the end, so they share work: a side whose closure
// under K reaches its targets needs no growth, nor one whose closure under
// K is exactly an earlier Z* (a set the steps cannot grow). Else, when
// that closure holds the side of an earlier lost growth, the growth starts
// from the largest such Z*_Y (lost_record::largest_within): Y lies in
// Z*_X, so Z*_Y does too, and no step gains anything from names of Z*_Y
// alone, so the growth steps only the sub-schemas that other names join.
// Each Z* is kept as such a Z*_Y and what it adds, so a chain of lost
// links takes memory in proportion to the chain. Rules learned in a lost
// growth are dropped: they would fire in every later growth that holds
// their part. The sides are grown in the order of the components of the
// one-attribute rules (what a side derives by them first), and a side X
// whose closure under K soon holds the side Y of the lost growth just
// before goes on from that growth's end instead of starting again: Z*(Y)
// lies in Z*(X), and Z, the closure's run and the steps stand at a fixpoint
// there, so only what X and the names it brings join is closed and
// stepped. A chain of lost links, in whatever order its lines come, then
// costs each growth its own link, not the rest of the chain.
//
// Cost. With k sub-schemas of total size S (the largest of size s), a list
// of n dependencies of total size ||F||, and T distinct left sides in U:
// steps 1 and 2 cost O(||F|| + S) (plus the per-side scan for the
// sub-schemas that hold a left side, O(S) at worst per side, a pre-pass
// over G bounded by a multiple of ||F||, and per long closure of step 2 a
// cone of at most tuned().cone entries, a few times what the closure had
// cost by then). A growth visits each attribute and each rule of K once
// (with K in the steps' index, each rule of U too, passed over until it is
// proven: O(||F||) more) and steps each sub-schema at most once per
// attribute that joins its part (a step put off still waits for its part
// to grow), plus once for a long step that waits for the closure under K,
// each step O(s + ||F||): O(||K|| + S * (s + ||F||)) at worst.
// Learned rules are capped at the input's size, so ||K|| <= 2 (||F|| + S).
// The worst case is O(T * S * (s + ||F||)): inputs in which every test must
// grow a large Z* from scratch, step by step, each step a long closure of a
// part of its own that looks for what the whole of Z derives but the part
// does not, with nothing learned or proven shortening another. The
// published test (Beeri and Honeyman's, as textbooks give it) costs a
// closure per step in the same way, and we know of no algorithm with a
// lower bound; the shortcuts above are what keep every shape of make bench
// near linear, not a better worst case.
//
// The rooms: this file holds the three steps; growth.h the growth of step 3
// (the stepper of one sub-schema and the turns with the closure under K);
// lost_record.h what analyse() keeps of lost growths.
#include "engine.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "buckets.h"
#include "closure_index.h"
#include "cone.h"
#include "hash.h"
#include "id_set.h"
#include "reach_index.h"
#include "schema_index.h"
#include "stamps.h"
#include "tuning.h"

namespace fdpreserve {

namespace {

// What unit rules alone tell of whether lhs derives a: yes, no (only when
// every rule is a unit rule), or not known. Long left sides are left to the
// closure, which costs no more than asking each name.
enum class answer { yes, no, unknown };
answer by_units(const reach_index& units, bool units_only,
                std::span<const attr_id> lhs, attr_id a) {
  if (lhs.size() > 8) return answer::unknown;
  bool maybe = false;
  for (attr_id x : lhs) {
    if (units.reaches(x, a)) return answer::yes;
    maybe = maybe || units.may_reach(x, a);
  }
  return units_only && !maybe ? answer::no : answer::unknown;
}

// Calls body(tests) for each run of tests with one left side.
template <class Body>
void for_each_side(std::span<const rule> tests, Body&& body) {
  std::size_t i = 0;
  while (i < tests.size()) {
    std::size_t j = i + 1;
    while (j < tests.size() && tests[j].lhs == tests[i].lhs) ++j;
    body(std::span<const rule>(tests.data() + i, j - i));
    i = j;
  }
}

// Orders left sides by their attributes.
struct sides_less {
  bool operator()(std::span<const attr_id> a,
                  std::span<const attr_id> b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

class engine {
 public:
  engine(const interned_input& in, bool every_lost, id_set_hash set_hash,
         bool keep_closure_rules = false)
      : in_(in),
        keep_closure_rules_(keep_closure_rules),
        schemas_(in),
        seen_(in.attribute_count),
        z_(in.attribute_count),
        targets_(in.attribute_count),
        cone_(in.attribute_count),
        holder_mark_(in.schemas.size(), 0) {
    if (every_lost) lost_.emplace(set_hash);
  }

  // Decides the verdict. With every_lost, goes on past the first lost
  // dependency and records every lost growth.
  bool run() {
    if (!keep_trivial_and_inside()) return false;
    if (rest_.empty()) return finish_with(std::move(g_));
    test_against_inside_rules();
    if (unproven_.empty()) return finish_with(std::move(g_));
    return grow_the_rest();
  }

  analysis take_analysis() {
    analysis out{{}, {}, {}, std::move(closure_rules_), closure_inside_};
    if (lost_) {
      out.lost = std::move(lost_->lost());
      out.missed_items = std::move(lost_->missed());
      out.reached_sets = std::move(lost_->reached_sets());
    }
    return out;
  }

  void add_work(engine_work& w) const {
    w.schema_scans += schemas_.scanned();
    w.closure_entries += closure_entries_ + cone_.work();
    if (known_) w.closure_entries += known_->steps();
    if (growth_) {
      const growth_work g = growth_->work();
      w.closure_entries += g.closure_entries + g.known_entries;
      w.growth.growths += g.growths;
      w.growth.steps += g.steps;
      w.growth.members += g.members;
      w.growth.closure_entries += g.closure_entries;
    }
  }

 private:
  bool every_lost() const { return lost_.has_value(); }

  bool finish_with(std::vector<rule> closure_rules) {
    closure_inside_ = closure_rules.size();  // G's
    if (keep_closure_rules_) closure_rules_ = std::move(closure_rules);
    return true;
  }

  // Step 1: tests each distinct dependency of each left side (the deps of
  // a side are consecutive): sets aside the trivial ones, takes those
  // inside a sub-schema into G and leaves the others in rest_, grouped by
  // left side. Returns false when a right attribute lies in no sub-schema
  // and only the verdict is wanted.
  bool keep_trivial_and_inside() {
    std::vector<attr_id> tests;  // of the side under way
    // In a large input each lookup waits for memory: the sub-schemas of
    // the dependencies a few ahead are fetched in the meantime.
    constexpr dep_id ahead = 8;
    const bool prefetching = in_.attribute_count >= tuned().prefetch_names;
    auto prefetch = [&](dep_id k, int stage) {
      if (prefetching && k < in_.dep_count()) {
        schemas_.prefetch(in_.lhs_of(k), in_.dep_rhs[k], stage);
      }
    };
    for (dep_id d = 0; d < in_.dep_count();) {
      const side_id s = in_.dep_lhs[d];
      prefetch(d + 2 * ahead, 0);
      prefetch(d + ahead, 1);
      seen_.clear();
      tests.clear();
      for (; d < in_.dep_count() && in_.dep_lhs[d] == s; ++d) {
        if (seen_.insert(in_.dep_rhs[d])) tests.push_back(in_.dep_rhs[d]);
      }
      const std::span<const attr_id> lhs = in_.left_sides[s];
      holders_known_ = false;
      for (std::size_t t = 0; t < tests.size(); ++t) {
        const attr_id a = tests[t];
        if (std::binary_search(lhs.begin(), lhs.end(), a)) continue;
        if (schemas_.schemas_of(a).empty()) {
          // Lost; when all are wanted, its growth still shows what is
          // reached, and it takes part in the closure.
          if (!every_lost()) return false;
          rest_.push_back({s, a});
        } else if (inside(lhs, a, tests.size() - t)) {
          g_.push_back({s, a});
        } else {
          rest_.push_back({s, a});
        }
      }
      for (schema_id r : holders_) holder_mark_[index_of(r)] = 0;
      holders_.clear();
    }
    schemas_.keep_only_holders_by_attribute();
    std::vector<schema_id>().swap(holders_);
    std::vector<char>().swap(holder_mark_);
    seen_ = id_set();
    return true;
  }

  // Whether some sub-schema holds lhs and a. A side with several tests
  // finds the sub-schemas that hold all of it once (marked in
  // holder_mark_): one lookup per left side, not per test.
  bool inside(std::span<const attr_id> lhs, attr_id a, std::size_t tests_left) {
    if (!holders_known_ && tests_left < 2)
      return schemas_.holding(lhs, a).has_value();
    if (!holders_known_) {
      schemas_.holders(lhs, holders_);
      for (schema_id r : holders_) holder_mark_[index_of(r)] = 1;
      holders_known_ = true;
    }
    const std::span<const schema_id> with_a = schemas_.schemas_of(a);
    if (with_a.size() <= holders_.size()) {
      return std::any_of(with_a.begin(), with_a.end(), [&](schema_id r) {
        return holder_mark_[index_of(r)] != 0;
      });
    }
    return std::any_of(holders_.begin(), holders_.end(), [&](schema_id r) {
      const std::span<const attr_id> ids = in_.schema(r);
      return std::binary_search(ids.begin(), ids.end(), a);
    });
  }

  // Step 2: tests rest_ against the closure under G, by unit rules first;
  // what fails goes to unproven_ (U). Every test is a closure under G, so
  // when there are more tests than rules in G, it pays to drop first the
  // rules of G that the others imply (a fixed share of a large input's
  // dependencies lies inside some sub-schema, and most of those follow from
  // the rest).
  void test_against_inside_rules() {
    if (rest_.size() > g_.size()) drop_implied(g_, rest_.size());
    const std::size_t indexed = set_cheap_leaves_last(g_);
    known_.emplace(in_.left_sides, in_.attribute_count,
                   std::span<const rule>(g_).first(indexed));
    const reach_index g_units(in_.attribute_count,
                              unit_edges(in_.left_sides, g_));
    const bool units_only = std::all_of(
        g_.begin(), g_.end(),
        [&](const rule& r) { return in_.left_sides[r.lhs].size() == 1; });
    auto found_by_leaves = [&](attr_id a) {
      return is_cheap_leaf_[a] != 0 && leaf_derived(a);
    };
    for_each_side(rest_, [&](std::span<const rule> tests) {
      const std::span<const attr_id> lhs = in_.left_sides[tests[0].lhs];
      // Targets are per left side: what one side looked for must not make
      // the next one's closure wait for it.
      targets_.clear();
      std::size_t missing = 0, leaves = 0;
      for (const rule& t : tests) {
        switch (by_units(g_units, units_only, lhs, t.rhs)) {
          case answer::yes:
            break;
          case answer::no:
            unproven_.push_back(t);
            break;
          case answer::unknown:
            targets_.insert(t.rhs);
            ++(is_cheap_leaf_[t.rhs] != 0 ? leaves : missing);
        }
      }
      if (missing + leaves == 0) return;
      start_at(lhs);
      // The few rules that can derive the targets decide, when they are
      // few: at once when the side has a name with many rules of it alone
      // (a closure would add their right sides one by one), else once a
      // closure has added many names without its targets (one on the way);
      // a cone that is not small leaves it to the closure. (A name on many
      // left sides of more names costs a closure nothing until the rest of
      // one of them is reached.)
      auto decided_by_cone = [&]() {
        if (!cone_.close(in_.left_sides, rules_by_rhs(), targets_.members(),
                         tuned().cone, z_)) {
          return false;
        }
        for (const auto& [side, b] : cone_.fired()) z_.insert(b);
        for (const rule& t : tests) {
          if (targets_.contains(t.rhs) && !z_.contains(t.rhs)) {
            unproven_.push_back(t);
          }
        }
        return true;
      };
      const bool keyed = std::any_of(lhs.begin(), lhs.end(), [&](attr_id a) {
        return known_->more_unit_rules(a, tuned().popular_on_left);
      });
      if (keyed && decided_by_cone()) return;
      std::uint32_t added = 0;
      bool cone_asked = keyed;
      auto found = [&](attr_id a) {
        if (targets_.contains(a) && --missing == 0) return true;
        return !cone_asked && ++added > tuned().cone_after;
      };
      closure_index::run closure(*known_, z_, found);
      closure.finish(found);
      if (!cone_asked && added > tuned().cone_after) {
        cone_asked = true;
        if (decided_by_cone()) return;
        closure.resume();
        closure.finish(found);
      }
      // A closure that stopped at its other targets goes on when a leaf
      // is not derived yet.
      if (leaves > 0 && closure.stopped() &&
          std::any_of(tests.begin(), tests.end(), [&](const rule& t) {
            return is_cheap_leaf_[t.rhs] != 0 && !found_by_leaves(t.rhs);
          })) {
        closure.resume();
        closure.finish(found);
      }
      for (const rule& t : tests) {
        if (targets_.contains(t.rhs) && !z_.contains(t.rhs) &&
            !found_by_leaves(t.rhs)) {
          unproven_.push_back(t);
        }
      }
    });
    std::vector<rule>().swap(rest_);
    // K holds all of G from here on, when a growth needs it (one that ends
    // the test at its first loss takes K from the rules it steps with).
    for (std::size_t i = indexed;
         every_lost() && !unproven_.empty() && i < g_.size(); ++i) {
      known_->add(in_.left_sides[g_[i].lhs], std::span(&g_[i].rhs, 1));
    }
    cheap_leaves_ = {};
    g_by_rhs_ = {};
    std::vector<char>().swap(is_cheap_leaf_);
  }

  // Moves to the end of g the rules whose right attribute is on no left
  // side of g and is derived by few rules of small left sides (the cheap
  // leaves), and returns how many rules come before them. A leaf enables
  // no other rule, so step 2's closures leave these out and ask them only
  // for a target (a key K with K->Q for many leaves Q would otherwise cost
  // every closure that reaches K a walk over all the Q).
  std::size_t set_cheap_leaves_last(std::vector<rule>& g) {
    std::vector<std::uint32_t> cost(in_.attribute_count, 0);
    for (const rule& r : g) {
      for (attr_id a : in_.left_sides[r.lhs]) cost[a] = no_id;  // on a left
    }
    for (const rule& r : g) {
      if (cost[r.rhs] != no_id) {
        cost[r.rhs] = std::min<std::uint32_t>(
            tuned().cheap_leaf + 1,
            cost[r.rhs] + 1 + in_.left_sides[r.lhs].size());
      }
    }
    is_cheap_leaf_.assign(in_.attribute_count, 0);
    for (attr_id a = 0; a < in_.attribute_count; ++a) {
      is_cheap_leaf_[a] = cost[a] > 0 && cost[a] <= tuned().cheap_leaf ? 1 : 0;
    }
    const auto leaves_at = std::stable_partition(
        g.begin(), g.end(),
        [&](const rule& r) { return is_cheap_leaf_[r.rhs] == 0; });
    cheap_leaves_ =
        make_buckets<side_id>(in_.attribute_count, [&](auto&& emit) {
          for (auto it = leaves_at; it != g.end(); ++it) emit(it->rhs, it->lhs);
        });
    return static_cast<std::size_t>(leaves_at - g.begin());
  }

  // The rules of G by their right names, made when first asked for.
  const buckets<side_id>& rules_by_rhs() {
    if (g_by_rhs_.keys() == 0) {
      g_by_rhs_ = make_buckets<side_id>(in_.attribute_count, [&](auto&& emit) {
        for (const rule& r : g_) emit(r.rhs, r.lhs);
      });
    }
    return g_by_rhs_;
  }

  // Whether a rule set apart by set_cheap_leaves_last derives a from z_.
  bool leaf_derived(attr_id a) const {
    const std::span<const side_id> sides = cheap_leaves_[a];
    return std::any_of(sides.begin(), sides.end(), [&](side_id s) {
      return z_.contains_all(in_.left_sides[s]);
    });
  }

  void start_at(std::span<const attr_id> lhs) {
    z_.clear();
    for (attr_id a : lhs) z_.insert(a);
  }

  // Leaves in g only rules that the ones kept before them do not imply
  // (without_implied); the tests stop once they have cost as much as the
  // closures they are meant to save could (a multiple of the rules and
  // tests), keeping the rest.
  void drop_implied(std::vector<rule>& g, std::size_t tests) {
    const std::uint64_t budget = 8 * (g.size() + tests) + in_.attribute_count;
    g = without_implied(in_.left_sides, in_.attribute_count, std::move(g),
                        budget, &closure_entries_, z_);
  }

  // Step 3: grows each left side of U through the sub-schemas, equal ones
  // (on different lines) once; the closure under the whole list is the
  // closure under G + U.
  bool grow_the_rest() {
    closure_inside_ = g_.size();
    std::vector<rule> g_and_u = std::move(g_);
    g_and_u.reserve(g_and_u.size() + unproven_.size());
    g_and_u.insert(g_and_u.end(), unproven_.begin(), unproven_.end());
    if (keep_closure_rules_) closure_rules_ = g_and_u;
    // The growth has sets of its own.
    z_ = id_set(0);
    targets_ = id_set(0);
    if (every_lost()) {
      growth_.emplace(in_, schemas_, *known_, std::move(g_and_u), true);
    } else {
      // K is G and what is proven: the rules the growth steps with, U left
      // out until proven, so K needs no index of its own.
      closure_entries_ += known_->steps();
      known_.reset();
      growth_.emplace(in_, schemas_, std::move(g_and_u), closure_inside_);
    }
    equal_sides_together(unproven_, every_lost() ? nullptr : &rule_of_test_);
    seen_ = id_set(in_.attribute_count);
    bool preserved = true;
    if (!every_lost()) {
      for_each_run_of_equal_sides([&](std::uint32_t i, std::uint32_t end) {
        preserved = grow_side(i, end);
        return preserved;
      });
      return preserved;
    }
    for (const auto& [i, end] : side_order()) preserved &= grow_side(i, end);
    return preserved;
  }

  // Calls body(begin, end) for each run of equal left sides in unproven_,
  // while it returns true.
  template <class Body>
  void for_each_run_of_equal_sides(Body&& body) const {
    for (std::size_t i = 0; i < unproven_.size();) {
      const std::span<const attr_id> lhs = in_.left_sides[unproven_[i].lhs];
      std::size_t end = i + 1;
      while (end < unproven_.size() &&
             equal(in_.left_sides[unproven_[end].lhs], lhs)) {
        ++end;
      }
      if (!body(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)))
        return;
      i = end;
    }
  }

  // The runs of equal left sides in the order in which to grow them when
  // every lost growth is wanted: by the highest component of one-attribute
  // rules among a side's names (stably), so that what a side derives by
  // those rules comes before it. A chain of lost links then goes on from
  // one growth to the next (grow_side), each adding its own link, instead
  // of growing the rest of the chain again for each.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> side_order() const {
    struct run {
      std::uint32_t key, begin, end;
    };
    std::vector<run> runs;
    for_each_run_of_equal_sides([&](std::uint32_t i, std::uint32_t end) {
      std::uint32_t key = 0;
      for (attr_id a : in_.left_sides[unproven_[i].lhs]) {
        key = std::max(key, growth_->unit_component(a));
      }
      runs.push_back({key, i, end});
      return true;
    });
    std::stable_sort(runs.begin(), runs.end(),
                     [](const run& x, const run& y) { return x.key < y.key; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    order.reserve(runs.size());
    for (const run& r : runs) order.emplace_back(r.begin, r.end);
    return order;
  }

  // Grows the left side of unproven_[i, end) (equal sides) for all their
  // targets; returns whether all came. A side whose closure under K soon
  // holds the side of the lost growth just before goes on from that
  // growth's Z* (growth::grow_on).
  bool grow_side(std::uint32_t i, std::uint32_t end) {
    const std::span<const attr_id> lhs = in_.left_sides[unproven_[i].lhs];
    const std::span<const rule> tests(unproven_.data() + i, end - i);
    targets_ids_.clear();
    seen_.clear();
    for (const rule& t : tests) {
      if (seen_.insert(t.rhs)) targets_ids_.push_back(t.rhs);
    }
    const std::span<const attr_id> targets(targets_ids_);
    closed_.clear();
    const bool going_on =
        last_lost_ != shared_sets::none && growth_->can_go_on() &&
        growth_->known_reaches(lhs, last_side_, tuned().short_closure);
    if (!going_on && every_lost() &&
        answered_without_growth(lhs, targets, tests)) {
      last_lost_ = shared_sets::none;
      return true;
    }
    if (going_on ? growth_->grow_on(lhs, targets)
                 : growth_->grow(lhs, targets, closed_)) {
      growth_->commit_learned();
      if (known_) {
        known_->add(lhs, targets);
      } else {
        for (std::uint32_t t = i; t < end; ++t) {
          growth_->prove(closure_inside_ + rule_of_test_[t]);
        }
      }
      last_lost_ = shared_sets::none;
      return true;
    }
    if (every_lost()) {
      last_lost_ = going_on ? lost_->add_grown(last_lost_, growth_->grown_on(),
                                               growth_->reached(), lhs)
                            : lost_->add_reached(growth_->reached(), lhs);
      last_side_ = lhs;
      answer(tests, last_lost_);
    }
    return false;
  }

  // (std::ranges::equal is missing from the web build's library.)
  static bool equal(std::span<const attr_id> x, std::span<const attr_id> y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  }

  // Reorders tests so that those of equal left sides are consecutive, in
  // the order of their first appearance (a side's own tests stay in order).
  // With rule_of, stores there, per test, its place in tests before.
  void equal_sides_together(std::vector<rule>& tests,
                            std::vector<std::uint32_t>* rule_of) const {
    const keyed_hash key(run_seed());
    std::unordered_multimap<std::uint64_t, std::uint32_t> first_of;
    std::vector<std::uint32_t> group(tests.size());
    std::uint32_t groups = 0;
    for (std::size_t t = 0; t < tests.size(); ++t) {
      if (t > 0 && tests[t].lhs == tests[t - 1].lhs) {
        group[t] = group[t - 1];
        continue;
      }
      const std::span<const attr_id> lhs = in_.left_sides[tests[t].lhs];
      const std::uint64_t h = key.ids(lhs);
      const auto [first, last] = first_of.equal_range(h);
      const auto same = std::find_if(first, last, [&](const auto& e) {
        return equal(in_.left_sides[tests[e.second].lhs], lhs);
      });
      if (same != last) {
        group[t] = group[same->second];
      } else {
        first_of.emplace(h, static_cast<std::uint32_t>(t));
        group[t] = groups++;
      }
    }
    if (rule_of != nullptr) {
      rule_of->resize(tests.size());
      for (std::uint32_t t = 0; t < tests.size(); ++t) (*rule_of)[t] = t;
    }
    if (groups == 0 || first_of.size() == tests.size()) return;
    std::vector<std::uint32_t> order =
        make_buckets<std::uint32_t>(groups, [&](auto&& emit) {
          for (std::uint32_t t = 0; t < tests.size(); ++t) emit(group[t], t);
        }).items;
    std::vector<rule> reordered(tests.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      reordered[k] = tests[order[k]];
    }
    tests = std::move(reordered);
    if (rule_of != nullptr) *rule_of = std::move(order);
  }

  // Records the lost targets of each side among tests (of equal sides)
  // against reached set k, the growth's reached().
  void answer(std::span<const rule> tests, std::uint32_t k) {
    for_each_side(tests, [&](std::span<const rule> side) {
      targets_of_side_.clear();
      for (const rule& t : side) targets_of_side_.push_back(t.rhs);
      lost_->answer(side[0].lhs, k, targets_of_side_, growth_->reached());
    });
  }

  // When every lost dependency is wanted, many growths are lost, and each
  // runs to the end: work is shared where it can be. Answers tests (of the
  // left side lhs, with the given distinct targets) without a growth when
  // the known rules alone reach them, or when the known rules reach exactly
  // what a lost growth reached (a set that the steps cannot grow, and
  // within which the growth of lhs would stay). Otherwise leaves in closed_
  // (empty before) a reached set to start the growth from, if one is found.
  bool answered_without_growth(std::span<const attr_id> lhs,
                               std::span<const attr_id> targets,
                               std::span<const rule> tests) {
    // Before the first lost growth there is no reached set to meet, and a
    // growth finds what K alone reaches as soon (its closure under K comes
    // in slices, where this one would run to its end, say up a long path).
    if (lost_->empty()) return false;
    if (growth_->close_under_known(lhs, targets)) {
      known_->add(lhs, targets);
      return true;
    }
    const std::optional<std::uint32_t> k =
        lost_->equal_reached(growth_->reached());
    if (k) {
      answer(tests, *k);
      return true;
    }
    const std::uint32_t b = lost_->largest_within(growth_->reached());
    if (b != shared_sets::none) {
      lost_->reached_sets().for_each(b,
                                     [&](attr_id a) { closed_.push_back(a); });
    }
    return false;
  }

  const interned_input& in_;
  const bool keep_closure_rules_;
  schema_index schemas_;
  id_set seen_;                 // right sides of the side under way
  std::vector<rule> g_;         // step 1: rules inside sub-schemas
  std::vector<rule> rest_;      // step 1: tests left for step 2
  std::vector<rule> unproven_;  // step 2: U
  // Step 3, when K is the growth's: per test of unproven_, its place among
  // U's rules in the growth's, which follow G's (closure_inside_ of them).
  std::vector<std::uint32_t> rule_of_test_;
  // K: G, then what is proven; in step 3 the growth's when only the
  // verdict is wanted.
  std::optional<closure_index> known_;
  std::optional<growth> growth_;          // step 3
  std::optional<lost_record> lost_;       // when every lost one is wanted
  std::vector<rule> closure_rules_;       // read by analyse()
  std::size_t closure_inside_ = 0;        // G's rules, first in closure_rules_
  std::vector<attr_id> targets_of_side_;  // answer()'s
  std::vector<attr_id> closed_;       // a set that the growth under way holds
  std::vector<attr_id> targets_ids_;  // of the side under way (step 3)
  // Step 3: the last lost growth's reached set and side, when the growth
  // after it may go on from it.
  std::uint32_t last_lost_ = shared_sets::none;
  std::span<const attr_id> last_side_;
  id_set z_, targets_;                 // step 2
  std::vector<char> is_cheap_leaf_;    // step 2, per attribute
  buckets<side_id> cheap_leaves_;      // step 2: leaf -> left sides
  buckets<side_id> g_by_rhs_;          // step 2, once a cone is asked
  target_cone cone_;                   // step 2
  bool holders_known_ = false;         // for the left side under way
  std::vector<schema_id> holders_;     // of that left side
  std::vector<char> holder_mark_;      // per sub-schema: in holders_
  std::uint64_t closure_entries_ = 0;  // of indexes since dropped
};

}  // namespace

bool preserves(const interned_input& in, engine_work* work,
               std::vector<rule>* closure_rules) {
  engine e(in, false, nullptr, closure_rules != nullptr);
  const bool preserved = e.run();
  if (work != nullptr) e.add_work(*work);
  if (closure_rules != nullptr)
    *closure_rules = std::move(e.take_analysis().closure_rules);
  return preserved;
}

analysis analyse(const interned_input& in, id_set_hash set_hash,
                 engine_work* work, bool closure_rules) {
  engine e(in, true, set_hash, closure_rules);
  e.run();
  if (work != nullptr) e.add_work(*work);
  return e.take_analysis();
}

bool megorzi(const decomposition& d, const dep_list& f) {
  return preserves(intern(d, f));
}

std::vector<dep_id> lost_among(
    const interned_input& in, std::vector<rule> rules,
    std::span<const dep_id> deps,
    const std::function<bool(dep_id, id_set&)>& reached,
    std::span<const preserved_rule> preserved) {
  std::vector<dep_id> lost;
  if (deps.empty()) return lost;
  // Equal left sides (of different words) are tested once, for the right
  // attributes of all of them.
  struct side {
    std::vector<attr_id> wanted;
    dep_id first;  // a dependency of the side
  };
  std::map<std::span<const attr_id>, side, sides_less> sides;
  for (dep_id d : deps) {
    const std::span<const attr_id> lhs = in.lhs_of(d);
    const attr_id a = in.dep_rhs[d];
    if (std::binary_search(lhs.begin(), lhs.end(), a)) continue;
    side& s = sides.try_emplace(lhs, side{{}, d}).first->second;
    s.wanted.push_back(a);
  }
  const schema_index schemas(in);
  // Rules of equal sides of different words, and others that the rest
  // imply, would cost every step that holds their side.
  id_set z(in.attribute_count);
  std::uint64_t entries = 0;
  const std::uint64_t budget = 8 * rules.size() + in.attribute_count;
  const std::vector<rule> fewer = without_implied(
      in.left_sides, in.attribute_count, std::move(rules), budget, &entries, z);
  // K: the rules inside a sub-schema, which it preserves, and preserved;
  // the growths learn more from what the steps show.
  closure_index known = [&] {
    std::vector<rule> inside;
    for (const rule& r : fewer) {
      if (schemas.holding(in.left_sides[r.lhs], r.rhs)) inside.push_back(r);
    }
    return closure_index(in.left_sides, in.attribute_count, inside);
  }();
  for (const preserved_rule& r : preserved) known.add(r.lhs, r.rhs);
  std::optional<closure_index> all;  // of every rule, when a side needs it
  std::optional<growth> g;
  // Closes z under index, or as far as it takes to hold wanted.
  auto settle = [&](closure_index& index, std::vector<attr_id>& wanted) {
    std::size_t missing = 0;
    for (attr_id a : wanted) missing += z.contains(a) ? 0 : 1;
    if (missing > 0) {
      index.close(z, [&](attr_id a) {
        return std::binary_search(wanted.begin(), wanted.end(), a) &&
               --missing == 0;
      });
    }
  };
  for (auto& [lhs, s] : sides) {
    std::vector<attr_id>& wanted = s.wanted;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    z.clear();
    if (reached && reached(s.first, z)) {
      settle(known, wanted);
      std::erase_if(wanted, [&](attr_id a) { return z.contains(a); });
      if (wanted.empty()) continue;
    }
    // What the side derives without its names in no sub-schema bounds
    // every growth; the rest is lost for sure.
    z.clear();
    for (attr_id a : lhs) {
      if (!schemas.schemas_of(a).empty()) z.insert(a);
    }
    if (!all) all.emplace(in.left_sides, in.attribute_count, fewer);
    settle(*all, wanted);
    std::vector<attr_id> grow_for;
    for (attr_id a : wanted) {
      if (z.contains(a)) grow_for.push_back(a);
    }
    if (grow_for.empty()) continue;
    // Most of these growths reach their targets: what they learn goes into
    // K at once, and the leaves stay among the rules.
    if (!g) g.emplace(in, schemas, known, fewer, false);
    // Whether or not all came, reached() holds those that did.
    g->grow(lhs, grow_for);
    std::erase_if(wanted, [&](attr_id a) { return g->reached().contains(a); });
  }
  for (dep_id d : deps) {
    const auto it = sides.find(in.lhs_of(d));
    if (it != sides.end() &&
        std::binary_search(it->second.wanted.begin(), it->second.wanted.end(),
                           in.dep_rhs[d])) {
      lost.push_back(d);
    }
  }
  return lost;
}

}  // namespace fdpreserve
