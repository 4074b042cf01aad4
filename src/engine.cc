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
#include <optional>
#include <vector>

#include "closure_index.h"
#include "id_set.h"
#include "schema_index.h"

namespace fdpreserve {

namespace {

class engine {
 public:
  explicit engine(const interned_input& in)
      : in_(in),
        schemas_(in),
        z_(in.attribute_count),
        targets_(in.attribute_count),
        part_(in.attribute_count),
        outside_(in.attribute_count),
        queued_(in.schemas.size(), 0) {}

  bool run() {
    // Step 1: sort the dependencies into trivial, inside a sub-schema (G),
    // and the rest.
    std::vector<dep_id> rest;
    for (dep_id d = 0; d < in_.dep_count(); ++d) {
      const std::span<const attr_id> lhs = in_.lhs_of(d);
      const attr_id rhs = in_.dep_rhs[d];
      if (std::binary_search(lhs.begin(), lhs.end(), rhs)) continue;
      if (schemas_.schemas_of(rhs).empty()) return false;
      if (schemas_.holding(lhs, rhs)) {
        known_rules_.push_back({in_.dep_lhs[d], rhs});
      } else {
        rest.push_back(d);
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
    std::vector<dep_id> unproven;
    for_each_left_side(rest, [&](std::span<const dep_id> deps) {
      grow_known(deps);
      for (dep_id d : deps) {
        if (!z_.contains(in_.dep_rhs[d])) unproven.push_back(d);
      }
    });
    if (unproven.empty()) return true;

    // Step 3: the closure under the whole list is the closure under G + U.
    std::vector<rule> g_and_u = known_rules_;
    for (dep_id d : unproven)
      g_and_u.push_back({in_.dep_lhs[d], in_.dep_rhs[d]});
    closure_index all(in_.left_sides, in_.attribute_count, g_and_u);
    std::vector<rule>().swap(g_and_u);
    z_.clear();
    all.close(z_, [](attr_id) { return false; });
    for (attr_id a : z_.members()) {
      if (!schemas_.schemas_of(a).empty()) from_nothing_.push_back(a);
    }

    bool preserved = true;
    for_each_left_side(unproven, [&](std::span<const dep_id> deps) {
      if (!preserved) return;
      const std::size_t missing = grow_known(deps);
      if (missing > 0 && !grow_through_schemas(all, missing)) {
        preserved = false;
        return;
      }
      for (dep_id d : deps) {
        known_rules_.push_back({in_.dep_lhs[d], in_.dep_rhs[d]});
      }
      // Deps shown preserved speed up the later tests. Rebuilding their
      // index costs a pass over all left sides, so it is done when they
      // have doubled or when the growths since the last rebuild cost
      // more than that pass: either way rebuilds cost no more than the
      // rest of the work.
      const std::uint64_t rebuild_cost =
          in_.left_sides.size() + in_.attribute_count + known_rules_.size();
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
  void start_at(side_id lhs) {
    z_.clear();
    for (attr_id a : in_.left_sides[lhs]) z_.insert(a);
  }

  // Whether rhs is in the closure of the left side under rules.
  bool implied(closure_index& rules, side_id lhs, attr_id rhs) {
    start_at(lhs);
    rules.close(z_, [&](attr_id a) { return a == rhs; });
    return z_.contains(rhs);
  }

  // Leaves in known_rules_ only rules that the ones kept before them do not
  // imply; the closure under them is the same. The kept ones are indexed
  // each time they double, so a rule is tested against at least half of
  // those kept before it.
  void drop_implied_known() {
    std::stable_sort(known_rules_.begin(), known_rules_.end(),
                     [&](const rule& x, const rule& y) {
                       return in_.left_sides[x.lhs].size() <
                              in_.left_sides[y.lhs].size();
                     });
    std::vector<rule> kept;
    std::optional<closure_index> index;
    std::size_t indexed = 0;
    for (const rule& r : known_rules_) {
      if (index && implied(*index, r.lhs, r.rhs)) continue;
      kept.push_back(r);
      if (kept.size() >= 2 * indexed) {
        index.emplace(in_.left_sides, in_.attribute_count, kept);
        indexed = kept.size();
      }
    }
    known_rules_ = std::move(kept);
  }

  void rebuild_known() {
    known_.emplace(in_.left_sides, in_.attribute_count, known_rules_);
    known_built_ = known_rules_.size();
  }

  // Calls body(deps) for each run of deps with one left side.
  template <class Body>
  void for_each_left_side(const std::vector<dep_id>& deps, Body&& body) {
    std::size_t i = 0;
    while (i < deps.size()) {
      std::size_t j = i + 1;
      while (j < deps.size() && in_.dep_lhs[deps[j]] == in_.dep_lhs[deps[i]]) {
        ++j;
      }
      body(std::span<const dep_id>(deps.data() + i, j - i));
      i = j;
    }
  }

  // Sets z_ to the closure of the deps' shared left side under the known
  // rules, stopping once their right attributes are all in it; those are
  // left in targets_. Returns how many of them are still missing.
  std::size_t grow_known(std::span<const dep_id> deps) {
    start_at(in_.dep_lhs[deps[0]]);
    targets_.clear();
    std::size_t missing = 0;
    for (dep_id d : deps) {
      if (!z_.contains(in_.dep_rhs[d]) && targets_.insert(in_.dep_rhs[d])) {
        ++missing;
      }
    }
    if (missing > 0) {
      known_->close(z_, [&](attr_id a) {
        return targets_.contains(a) && --missing == 0;
      });
    }
    return missing;
  }

  // Grows z_ to Z* (or until the `missing` members of targets_ not yet in it
  // are in it): sub-schemas whose part of z_ grew are closed under `all`
  // again. Returns whether every target was reached.
  bool grow_through_schemas(closure_index& all, std::size_t missing) {
    std::deque<schema_id> work;
    auto touch = [&](attr_id a) {
      for (schema_id r : schemas_.schemas_of(a)) {
        if (!queued_[index_of(r)]) {
          queued_[index_of(r)] = 1;
          work.push_back(r);
        }
      }
    };
    auto add = [&](attr_id a) {
      z_.insert(a);
      touch(a);
      return targets_.contains(a) && --missing == 0;
    };
    bool done = false;
    for (attr_id a : from_nothing_) {
      if (z_.insert(a) && targets_.contains(a) && --missing == 0) {
        done = true;
        break;
      }
    }
    if (!done) {
      for (std::size_t i = 0; i < z_.size(); ++i) touch(z_.members()[i]);
    }
    while (!done && !work.empty()) {
      const schema_id r = work.front();
      work.pop_front();
      part_.clear();
      outside_.clear();
      for (attr_id a : in_.schema(r)) {
        if (z_.contains(a)) {
          part_.insert(a);
        } else {
          outside_.insert(a);
        }
      }
      std::size_t unseen = outside_.size();
      if (unseen > 0) {
        all.close(part_, [&](attr_id a) {
          return outside_.contains(a) && --unseen == 0;
        });
      }
      // r stays queued while its own results go in: they cannot make it
      // derive more.
      for (attr_id a : outside_.members()) {
        if (part_.contains(a) && add(a)) {
          done = true;
          break;
        }
      }
      queued_[index_of(r)] = 0;
    }
    for (schema_id r : work) queued_[index_of(r)] = 0;
    return done;
  }

  const interned_input& in_;
  schema_index schemas_;
  id_set z_, targets_;
  id_set part_, outside_;     // a sub-schema's attributes in z_ and not in z_
  std::vector<char> queued_;  // per sub-schema: in the work list
  std::vector<rule> known_rules_;       // deps known to be preserved
  std::optional<closure_index> known_;  // of known_rules_[0, known_built_)
  std::size_t known_built_ = 0;
  std::uint64_t steps_at_rebuild_ = 0;
  std::vector<attr_id> from_nothing_;  // in a sub-schema and derived from {}
};

}  // namespace

bool preserves(const interned_input& in) { return engine(in).run(); }

bool megorzi(const decomposition& d, const dep_list& f) {
  return preserves(intern(d, f));
}

}  // namespace fdpreserve
