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
//    rules answer in O(1), reach_index.h), then by a closure. What passes is
//    preserved and, implied by G, can be left out of F without changing cl.
//    What fails forms U, and cl = closure under G + U.
// 3. Each left side of U grows Z from itself; Z is kept closed under the
//    known rules K (G, the dependencies proven so far, and the steps learned
//    so far), and sub-schemas whose part of Z grew are stepped: a step
//    closes Z & R under G + U, looking only for attributes of R that are the
//    right side of some dependency (no other can be derived), first by unit
//    rules, and only for what the closure of the whole of Z (kept beside the
//    growth) derives; what it gains joins Z and, as Z & R -> gain, K. The
//    closure under K and the steps take turns in small slices, so a growth
//    that a learned or proven rule ends early is not first drowned in a
//    large closure.
//    A dependency shown preserved joins K; one that is not ends the test.
// Every growth stops as soon as the attributes it is looking for are found.
//
// analyse() goes on past the first lost dependency: one whose right
// attribute lies in no sub-schema joins U (it still shapes cl), a growth
// that misses targets runs to Z* and records it, and the next side goes on.
// Lost growths run to the end, so they share work: a side equal to a lost
// one takes its Z*; a side whose closure under K reaches its targets needs
// no growth, nor one whose closure under K is exactly an earlier Z* (a set
// the steps cannot grow). Rules learned in a lost growth are dropped: they
// would fire in every later growth that holds their part.
//
// Cost. With k sub-schemas of total size S, a list of n dependencies of
// total size ||F||, and T distinct left sides in U: steps 1 and 2 cost
// O(||F|| + S) (plus the per-side scan for the sub-schemas that hold a left
// side, O(S) at worst per side, and a pre-pass over G bounded by a multiple
// of ||F||). A growth visits each attribute and each rule of K once and
// steps each sub-schema at most once per attribute that joins its part, each
// step at most O(||F||): O(||K|| + S * ||F||) at worst. Learned rules are
// capped at the input's size, so ||K|| <= 2 (||F|| + S). The worst case is
// O(T * S * ||F||): inputs in which every test must grow a large Z* from
// scratch, step by step, each step a long closure that looks for what the
// whole of Z derives but the part does not, with nothing learned or proven
// shortening another (bench "manysteps": N such steps, each a closure
// through a chain of N). A step whose attributes the whole of Z does not
// derive is ruled out by the closure of Z kept beside the growth (bench
// "nogain", quadratic without it). On the other shapes of make bench the
// learned and proven rules, the unit components and that closure make the
// growths near linear.
#include "engine.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "closure_index.h"
#include "id_set.h"
#include "reach_index.h"
#include "schema_index.h"

namespace fdpreserve {

namespace {

class engine {
 public:
  engine(const interned_input& in, bool every_lost,
         id_set_hash set_hash = default_set_hash)
      : in_(in),
        every_lost_(every_lost),
        set_hash_(set_hash),
        schemas_(in),
        z_(in.attribute_count),
        targets_(in.attribute_count),
        part_(in.attribute_count),
        outside_(in.attribute_count),
        queued_(in.schemas.size(), 0),
        touched_(in.attribute_count),
        holder_mark_(in.schemas.size(), 0),
        is_rhs_(in.attribute_count, 0) {
    make_tests();
  }

  // Decides the verdict. With every_lost, goes on past the first lost
  // dependency and records every lost growth in lost_.
  bool run() {
    // Step 1.
    std::vector<rule> g;
    std::vector<std::uint32_t> rest;  // tests
    for (side_id s = 0; s + 1 < side_begin_.size(); ++s) {
      const std::span<const attr_id> lhs = in_.left_sides[s];
      bool holders_known = false;
      for (std::uint32_t t = side_begin_[s]; t != side_begin_[s + 1]; ++t) {
        const attr_id a = test_rhs_[t];
        if (std::binary_search(lhs.begin(), lhs.end(), a)) continue;
        if (schemas_.schemas_of(a).empty()) {
          // Lost; when all are wanted, its growth still shows what is
          // reached, and it takes part in the closure.
          if (!every_lost_) return false;
          rest.push_back(t);
          continue;
        }
        if (inside(lhs, a, holders_known, side_begin_[s + 1] - t)) {
          g.push_back({s, a});
        } else {
          rest.push_back(t);
        }
      }
      if (holders_known) clear_holders();
    }
    if (rest.empty()) {
      closure_rules_ = std::move(g);
      return true;
    }
    schemas_.keep_only_holders_by_attribute();
    std::vector<schema_id>().swap(holders_);
    std::vector<char>().swap(holder_mark_);

    // Step 2. Every test below is a closure under G, so when there are more
    // tests than rules in G, it pays to drop first the rules of G that the
    // others imply (a fixed share of a large input's dependencies lies
    // inside some sub-schema, and most of those follow from the rest).
    if (rest.size() > g.size()) drop_implied(g, rest.size());
    known_.emplace(in_.left_sides, in_.attribute_count, g);
    std::vector<std::uint32_t> unproven;
    {
      const reach_index g_units(in_.attribute_count, unit_edges(g));
      const bool units_only = std::all_of(
          g.begin(), g.end(),
          [&](const rule& r) { return in_.left_sides[r.lhs].size() == 1; });
      for_each_side(rest, [&](std::span<const std::uint32_t> tests) {
        const std::span<const attr_id> lhs =
            in_.left_sides[test_side_[tests[0]]];
        targets_.clear();
        std::size_t missing = 0;
        for (std::uint32_t t : tests) {
          switch (by_units(g_units, units_only, lhs, test_rhs_[t])) {
            case answer::yes:
              break;
            case answer::no:
              unproven.push_back(t);
              break;
            case answer::unknown:
              targets_.insert(test_rhs_[t]);
              ++missing;
          }
        }
        if (missing == 0) return;
        start_at(lhs);
        known_->close(z_, [&](attr_id a) {
          return targets_.contains(a) && --missing == 0;
        });
        for (std::uint32_t t : tests) {
          if (targets_.contains(test_rhs_[t]) && !z_.contains(test_rhs_[t])) {
            unproven.push_back(t);
          }
        }
      });
    }
    std::vector<std::uint32_t>().swap(rest);
    if (unproven.empty()) {
      closure_rules_ = std::move(g);
      return true;
    }

    // Step 3: the closure under the whole list is the closure under G + U.
    std::vector<rule> g_and_u = std::move(g);
    for (std::uint32_t t : unproven) {
      g_and_u.push_back({test_side_[t], test_rhs_[t]});
    }
    for (const rule& r : g_and_u) is_rhs_[r.rhs] = 1;
    all_units_ = reach_index(in_.attribute_count, unit_edges(g_and_u));
    if (every_lost_) {
      closure_rules_ = g_and_u;
      set_leaves_apart(g_and_u);
    }
    all_.emplace(in_.left_sides, in_.attribute_count, g_and_u);
    component_mark_.assign(in_.attribute_count, 0);
    learn_budget_ = in_.left_sides.total_size() + in_.dep_count() +
                    in_.schemas.total_size();
    g_and_u_ = std::move(g_and_u);
    z_.clear();
    all_->close(z_, [](attr_id) { return false; });
    if (!leaf_begin_.empty()) {
      for (attr_id a = 0; a < in_.attribute_count; ++a) {
        if (!z_.contains(a) && leaf_derived(a, z_)) z_.insert(a);
      }
    }
    for (attr_id a : z_.members()) {
      if (!schemas_.schemas_of(a).empty()) from_nothing_.push_back(a);
    }

    bool preserved = true;
    for_each_side(unproven, [&](std::span<const std::uint32_t> tests) {
      if (!preserved && !every_lost_) return;
      const side_id s = test_side_[tests[0]];
      targets_.clear();
      for (std::uint32_t t : tests) targets_.insert(test_rhs_[t]);
      // (A side equal to a lost one means the verdict is already no.)
      if (every_lost_ && answered_without_growth(s)) return;
      pending_.clear();
      if (grow(in_.left_sides[s])) {
        for (const auto& [part, gains] : pending_) known_->add(part, gains);
        known_->add(in_.left_sides[s], targets_.members());
        return;
      }
      preserved = false;
      if (every_lost_) record_lost(s);
    });
    return preserved;
  }

  std::vector<lost_growth>& lost() { return lost_; }
  std::vector<std::vector<attr_id>>& reached_sets() { return reached_sets_; }
  std::vector<rule>& closure_rules() { return closure_rules_; }

 private:
  // Tests: the distinct (left side, right attribute) pairs, grouped by left
  // side in order of first appearance, each group in input order.
  void make_tests() {
    const std::size_t sides = in_.left_sides.size();
    side_begin_.assign(sides + 1, 0);
    for (side_id s : in_.dep_lhs) ++side_begin_[s + 1];
    for (std::size_t s = 0; s < sides; ++s) {
      side_begin_[s + 1] += side_begin_[s];
    }
    std::vector<std::uint32_t> fill(side_begin_.begin(), side_begin_.end() - 1);
    std::vector<dep_id> by_side(in_.dep_count());
    test_rhs_.reserve(in_.dep_count());
    test_side_.reserve(in_.dep_count());
    for (dep_id d = 0; d < in_.dep_count(); ++d) {
      by_side[fill[in_.dep_lhs[d]]++] = d;
    }
    std::vector<std::uint32_t>().swap(fill);
    std::uint32_t tests = 0;
    for (std::size_t s = 0; s < sides; ++s) {
      const std::uint32_t first = side_begin_[s];
      const std::uint32_t last = side_begin_[s + 1];
      side_begin_[s] = tests;
      targets_.clear();
      for (std::uint32_t k = first; k != last; ++k) {
        const attr_id a = in_.dep_rhs[by_side[k]];
        if (!targets_.insert(a)) continue;
        test_rhs_.push_back(a);
        test_side_.push_back(static_cast<side_id>(s));
        ++tests;
      }
    }
    side_begin_[sides] = tests;
    test_rhs_.shrink_to_fit();
    test_side_.shrink_to_fit();
  }

  // Whether some sub-schema holds lhs and a. A side with several tests
  // finds the sub-schemas that hold all of it once (marked in holder_mark_).
  bool inside(std::span<const attr_id> lhs, attr_id a, bool& holders_known,
              std::uint32_t tests_left) {
    if (!holders_known && tests_left < 2)
      return schemas_.holding(lhs, a).has_value();
    if (!holders_known) {
      schemas_.holders(lhs, holders_);
      for (schema_id r : holders_) holder_mark_[index_of(r)] = 1;
      holders_known = true;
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

  void clear_holders() {
    for (schema_id r : holders_) holder_mark_[index_of(r)] = 0;
    holders_.clear();
  }

  std::vector<std::pair<attr_id, attr_id>> unit_edges(
      const std::vector<rule>& rules) const {
    std::vector<std::pair<attr_id, attr_id>> edges;
    for (const rule& r : rules) {
      const std::span<const attr_id> lhs = in_.left_sides[r.lhs];
      if (lhs.size() == 1) edges.push_back({lhs[0], r.rhs});
    }
    return edges;
  }

  // What unit rules alone tell of whether lhs derives a: yes, no (only
  // when every rule is a unit rule), or not known. Long left sides are left
  // to the closure, which costs no more than asking each name.
  enum class answer { yes, no, unknown };
  static answer by_units(const reach_index& units, bool units_only,
                         std::span<const attr_id> lhs, attr_id a) {
    if (lhs.size() > 8) return answer::unknown;
    bool maybe = false;
    for (attr_id x : lhs) {
      if (units.reaches(x, a)) return answer::yes;
      maybe = maybe || units.may_reach(x, a);
    }
    return units_only && !maybe ? answer::no : answer::unknown;
  }

  // Sets z_ to the attributes of a left side.
  void start_at(std::span<const attr_id> lhs) {
    z_.clear();
    for (attr_id a : lhs) z_.insert(a);
  }

  // Leaves in g only rules that the ones kept before them do not imply; the
  // closure under them is the same. A rule whose right attribute no other
  // rule has cannot be implied and is kept untested. The kept ones are
  // indexed each time they double, so a rule is tested against at least
  // half of those kept before it; the tests stop once they have cost as
  // much as the closures they are meant to save could (a multiple of the
  // rules and tests), keeping the rest.
  void drop_implied(std::vector<rule>& g, std::size_t tests) {
    std::vector<std::uint32_t> rhs_count(in_.attribute_count, 0);
    for (const rule& r : g) ++rhs_count[r.rhs];
    std::stable_sort(g.begin(), g.end(), [&](const rule& x, const rule& y) {
      return in_.left_sides[x.lhs].size() < in_.left_sides[y.lhs].size();
    });
    const std::uint64_t budget = 8 * (g.size() + tests) + in_.attribute_count;
    std::uint64_t spent = 0;
    std::vector<rule> kept;
    std::optional<closure_index> index;
    std::size_t indexed = 0;
    for (const rule& r : g) {
      if (index && rhs_count[r.rhs] > 1 && spent < budget) {
        const std::uint64_t before = index->steps();
        start_at(in_.left_sides[r.lhs]);
        index->close(z_, [&](attr_id a) { return a == r.rhs; });
        spent += index->steps() - before;
        if (z_.contains(r.rhs)) {
          --rhs_count[r.rhs];
          continue;
        }
      }
      kept.push_back(r);
      if (kept.size() >= 2 * indexed) {
        index.emplace(in_.left_sides, in_.attribute_count, kept);
        indexed = kept.size();
      }
    }
    g = std::move(kept);
  }

  // Moves out of rules the leaf rules: those whose right attribute is on no
  // left side. They enable nothing,
  // so a closure can leave them out and ask them afterwards, by right
  // attribute, whether they add it. Lost growths, which run to the end,
  // then close sets without walking, say, every lost dependency's rule.
  void set_leaves_apart(std::vector<rule>& rules) {
    std::vector<char> on_left(in_.attribute_count, 0);
    for (const rule& r : rules) {
      for (attr_id a : in_.left_sides[r.lhs]) on_left[a] = 1;
    }
    auto leaf = [&](const rule& r) { return on_left[r.rhs] == 0; };
    leaf_begin_.assign(in_.attribute_count + 1, 0);
    for (const rule& r : rules) {
      if (leaf(r)) ++leaf_begin_[r.rhs + 1];
    }
    for (std::size_t a = 0; a < in_.attribute_count; ++a) {
      leaf_begin_[a + 1] += leaf_begin_[a];
    }
    leaf_lhs_.resize(leaf_begin_.back());
    std::vector<std::uint32_t> fill(leaf_begin_.begin(), leaf_begin_.end() - 1);
    for (const rule& r : rules) {
      if (leaf(r)) leaf_lhs_[fill[r.rhs]++] = r.lhs;
    }
    std::erase_if(rules, leaf);
  }

  // Whether a leaf rule adds a to set (false when leaves are not apart).
  bool leaf_derived(attr_id a, const id_set& set) const {
    if (leaf_begin_.empty()) return false;
    for (std::uint32_t k = leaf_begin_[a]; k != leaf_begin_[a + 1]; ++k) {
      const std::span<const attr_id> lhs = in_.left_sides[leaf_lhs_[k]];
      if (std::all_of(lhs.begin(), lhs.end(),
                      [&](attr_id x) { return set.contains(x); })) {
        return true;
      }
    }
    return false;
  }

  // After a growth of side s that missed targets, z_ is all it reaches:
  // records that. (Learning "side -> all of it" would not pay: such rules
  // fire in every later growth whose set holds the side, each adding a
  // whole reached set, which made many lost growths quadratic.)
  void record_lost(side_id s) {
    std::vector<attr_id> reached(z_.members().begin(), z_.members().end());
    std::sort(reached.begin(), reached.end());
    const auto index = static_cast<std::uint32_t>(reached_sets_.size());
    lost_sides_.emplace(set_hash_(in_.left_sides[s]),
                        static_cast<std::uint32_t>(lost_.size()));
    reached_by_hash_.emplace(set_hash_(reached), index);
    reached_sets_.push_back(std::move(reached));
    answer_from(s, index);
  }

  // Answers side s's tests from reached set k, which its growth would
  // reach: those outside it are lost. Returns whether any is.
  bool answer_from(side_id s, std::uint32_t k) {
    const std::vector<attr_id>& reached = reached_sets_[k];
    lost_growth g{s, {}, k};
    for (attr_id a : targets_.members()) {
      if (!std::binary_search(reached.begin(), reached.end(), a)) {
        g.missed.push_back(a);
      }
    }
    if (g.missed.empty()) return false;
    std::sort(g.missed.begin(), g.missed.end());
    lost_.push_back(std::move(g));
    return true;
  }

  // When every lost dependency is wanted, many growths are lost, and each
  // runs to the end: work is shared where it can be. Answers side s's tests
  // without a growth when a side equal to it was lost, when the known rules
  // alone reach them, or when the known rules reach exactly what a lost
  // growth reached (a set that the steps cannot grow, and within which the
  // growth of s would stay). Rules learned in a lost growth are dropped
  // (they are kept after a growth that reaches its targets): learned in
  // every lost growth, they made many of them quadratic.
  bool answered_without_growth(side_id s) {
    if (!lost_sides_.empty() && answer_from_equal_side(s)) return true;
    const std::span<const attr_id> lhs = in_.left_sides[s];
    start_at(lhs);
    for (attr_id a : from_nothing_) z_.insert(a);
    std::size_t missing = 0;
    for (attr_id t : targets_.members()) missing += z_.contains(t) ? 0 : 1;
    if (missing > 0) {
      known_->close(z_, [&](attr_id a) {
        return targets_.contains(a) && --missing == 0;
      });
    }
    if (missing == 0) {
      known_->add(lhs, targets_.members());
      return true;
    }
    sorted_.assign(z_.members().begin(), z_.members().end());
    std::sort(sorted_.begin(), sorted_.end());
    const auto [first, last] = reached_by_hash_.equal_range(set_hash_(sorted_));
    for (auto it = first; it != last; ++it) {
      if (reached_sets_[it->second] != sorted_) continue;
      answer_from(s, it->second);
      return true;
    }
    return false;
  }

  // A left side equal to one whose growth was lost reaches the same: its
  // tests are answered from that growth.
  bool answer_from_equal_side(side_id s) {
    const std::span<const attr_id> lhs = in_.left_sides[s];
    const auto [first, last] = lost_sides_.equal_range(set_hash_(lhs));
    for (auto it = first; it != last; ++it) {
      const lost_growth& other = lost_[it->second];
      const std::span<const attr_id> other_lhs = in_.left_sides[other.side];
      if (!std::equal(lhs.begin(), lhs.end(), other_lhs.begin(),
                      other_lhs.end())) {
        continue;
      }
      answer_from(s, other.reached);
      return true;
    }
    return false;
  }

  // Calls body(tests) for each run of tests with one left side.
  template <class Body>
  void for_each_side(const std::vector<std::uint32_t>& tests, Body&& body) {
    std::size_t i = 0;
    while (i < tests.size()) {
      std::size_t j = i + 1;
      while (j < tests.size() && test_side_[tests[j]] == test_side_[tests[i]]) {
        ++j;
      }
      body(std::span<const std::uint32_t>(tests.data() + i, j - i));
      i = j;
    }
  }

  // Grows z_ from lhs toward Z* until every member of targets_ is in it.
  // Returns whether they all are. The closure under K, the queueing of the
  // sub-schemas of new members, and the steps take turns in small slices;
  // sub-schemas of what the steps gained go first, since those are what the
  // closure cannot find.
  bool grow(std::span<const attr_id> lhs) {
    whole_run_.reset();
    start_at(lhs);
    std::size_t missing = 0;
    for (attr_id t : targets_.members()) missing += z_.contains(t) ? 0 : 1;
    auto found = [&](attr_id a) {
      return targets_.contains(a) && --missing == 0;
    };
    for (attr_id a : from_nothing_) {
      if (z_.insert(a) && found(a)) return true;
    }
    fresh_.assign(lhs.begin(), lhs.end());
    touched_.clear();
    toucher from_steps{fresh_};
    toucher from_closure{z_.members()};
    closure_index::run closure(*known_, z_, found);
    bool done = missing == 0 || closure.stopped();
    while (!done) {
      const bool closing = closure.advance(16, found);
      if (closure.stopped()) {
        done = true;
        break;
      }
      from_closure.list = z_.members();
      from_steps.list = fresh_;
      int budget = 16;
      touch(from_steps, urgent_, budget);
      touch(from_closure, work_, budget);
      std::deque<schema_id>& queue = urgent_.empty() ? work_ : urgent_;
      if (!queue.empty()) {
        const schema_id r = queue.front();
        queue.pop_front();
        done = step(r, missing);
        queued_[index_of(r)] = 0;
      } else if (!closing && from_closure.done() && from_steps.done()) {
        break;  // Z* is reached
      }
    }
    for (std::deque<schema_id>* queue : {&urgent_, &work_}) {
      for (schema_id r : *queue) queued_[index_of(r)] = 0;
      queue->clear();
    }
    return done;
  }

  // A walk over a list of attributes and, for each, the sub-schemas that
  // hold it.
  struct toucher {
    std::span<const attr_id> list;
    std::size_t member = 0;
    std::size_t at = 0;
    bool done() const { return member == list.size(); }
  };

  // Queues up to budget sub-schemas of the attributes that t walks, each
  // attribute's once per growth.
  void touch(toucher& t, std::deque<schema_id>& queue, int& budget) {
    while (budget > 0 && !t.done()) {
      const attr_id a = t.list[t.member];
      if (t.at == 0 && !touched_.insert(a)) {
        ++t.member;
        continue;
      }
      const std::span<const schema_id> holders = schemas_.schemas_of(a);
      if (t.at == holders.size()) {
        ++t.member;
        t.at = 0;
        continue;
      }
      const schema_id r = holders[t.at++];
      --budget;
      if (queued_[index_of(r)] == 0) {
        queued_[index_of(r)] = 1;
        queue.push_back(r);
      }
    }
  }

  // The closure of z_ under G + U, brought up to date with z_: computed only
  // for growths that need a closure in some step, once per growth (a run that
  // resumes as z_ grows), in an index of its own, so that it can stay open
  // beside the steps' closures.
  const id_set& close_whole() {
    if (!whole_index_) {
      whole_index_.emplace(in_.left_sides, in_.attribute_count, g_and_u_);
      whole_.emplace(in_.attribute_count);
    }
    auto never = [](attr_id) { return false; };
    if (!whole_run_) {
      whole_->clear();
      whole_fed_ = 0;
      whole_run_.emplace(*whole_index_, *whole_, never);
    }
    while (whole_fed_ < z_.size()) whole_->insert(z_.members()[whole_fed_++]);
    while (whole_run_->advance(~std::size_t{0}, never)) {
    }
    return *whole_;
  }

  // Steps sub-schema r: adds to z_ what the whole list derives from z_ & r
  // within r, and learns it. Returns whether the last missing target came.
  // r stays queued while its own results go in: they cannot make it derive
  // more.
  bool step(schema_id r, std::size_t& missing) {
    part_.clear();
    outside_.clear();
    for (attr_id a : in_.schema(r)) {
      if (z_.contains(a)) {
        part_.insert(a);
      } else if (is_rhs_[a] != 0) {
        outside_.insert(a);
      }
    }
    if (outside_.size() == 0) return false;
    part_list_.assign(part_.members().begin(), part_.members().end());
    // Unit rules first: what shares a component with the part is derived.
    if (++component_stamp_ == 0) {
      std::fill(component_mark_.begin(), component_mark_.end(), 0);
      component_stamp_ = 1;
    }
    for (attr_id a : part_list_) {
      component_mark_[all_units_.component(a)] = component_stamp_;
    }
    std::size_t unseen = 0;
    for (attr_id a : outside_.members()) {
      if (component_mark_[all_units_.component(a)] == component_stamp_) {
        part_.insert(a);
      } else {
        ++unseen;
      }
    }
    if (unseen > 0) {
      // What the whole of z_ does not derive, its part cannot derive either.
      const id_set& whole = close_whole();
      unseen = 0;
      for (attr_id a : outside_.members()) {
        if (!part_.contains(a) &&
            (whole.contains(a) || leaf_derived(a, whole))) {
          ++unseen;
        }
      }
      if (unseen > 0) {
        all_->close(part_, [&](attr_id a) {
          return outside_.contains(a) && whole.contains(a) && --unseen == 0;
        });
        if (!leaf_begin_.empty()) {
          for (attr_id a : outside_.members()) {
            if (!part_.contains(a) && leaf_derived(a, part_)) part_.insert(a);
          }
        }
      }
    }
    gained_.clear();
    for (attr_id a : outside_.members()) {
      if (part_.contains(a)) gained_.push_back(a);
    }
    if (gained_.empty()) return false;
    if (learn_budget_ >= part_list_.size() + gained_.size()) {
      learn_budget_ -= part_list_.size() + gained_.size();
      if (every_lost_) {
        pending_.push_back(
            {std::vector<attr_id>(part_list_.begin(), part_list_.end()),
             gained_});
      } else {
        known_->add(part_list_, gained_);
      }
    }
    bool done = false;
    for (attr_id a : gained_) {
      if (!z_.insert(a)) continue;
      fresh_.push_back(a);
      if (targets_.contains(a) && --missing == 0) done = true;
    }
    return done;
  }

  const interned_input& in_;
  const bool every_lost_;
  const id_set_hash set_hash_;
  std::vector<lost_growth> lost_;
  std::vector<std::vector<attr_id>> reached_sets_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> lost_sides_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> reached_by_hash_;
  std::vector<attr_id> sorted_;
  // Rules learned in the growth under way, when every lost one is wanted.
  std::vector<std::pair<std::vector<attr_id>, std::vector<attr_id>>> pending_;
  // Rules with the closure of the whole list (read by analyse()).
  std::vector<rule> closure_rules_;
  // Leaf rules, set apart when every_lost_: by right attribute, left sides.
  std::vector<std::uint32_t> leaf_begin_;
  std::vector<side_id> leaf_lhs_;
  schema_index schemas_;
  std::vector<std::uint32_t> side_begin_;  // per side: its first test
  std::vector<attr_id> test_rhs_;
  std::vector<side_id> test_side_;
  id_set z_, targets_;
  id_set part_, outside_;  // of a sub-schema: in z_, and derivable not in z_
  std::vector<attr_id> part_list_, gained_;
  std::vector<char> queued_;  // per sub-schema: in urgent_ or work_
  std::deque<schema_id> urgent_, work_;
  std::vector<attr_id> fresh_;      // what steps gained, in order
  id_set touched_;                  // attributes whose sub-schemas are queued
  std::vector<schema_id> holders_;  // of the current left side
  std::vector<char> holder_mark_;   // per sub-schema: in holders_
  std::vector<char> is_rhs_;        // per attribute: some rule derives it
  std::optional<closure_index> known_;  // K
  std::optional<closure_index> all_;    // G + U
  std::vector<rule> g_and_u_;
  std::optional<closure_index> whole_index_;  // G + U again, for close_whole
  std::optional<id_set> whole_;
  std::optional<closure_index::run> whole_run_;
  std::size_t whole_fed_ = 0;  // z_'s members given to whole_
  reach_index all_units_;
  std::vector<std::uint32_t> component_mark_;
  std::uint32_t component_stamp_ = 0;
  std::size_t learn_budget_ = 0;
  std::vector<attr_id> from_nothing_;  // in a sub-schema and derived from {}
};

}  // namespace

bool preserves(const interned_input& in) { return engine(in, false).run(); }

std::uint64_t default_set_hash(std::span<const attr_id> ids) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ ids.size();
  for (attr_id a : ids) {
    h = (h ^ a) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  }
  return h;
}

analysis analyse(const interned_input& in, id_set_hash set_hash) {
  engine e(in, true, set_hash);
  e.run();
  return {std::move(e.lost()), std::move(e.reached_sets()),
          std::move(e.closure_rules())};
}

bool megorzi(const decomposition& d, const dep_list& f) {
  return preserves(intern(d, f));
}

}  // namespace fdpreserve
