// The preservation test on interned input.
#ifndef FDPRESERVE_ENGINE_H_
#define FDPRESERVE_ENGINE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "closure_index.h"
#include "growth.h"
#include "interned_input.h"
#include "lost_record.h"

namespace fdpreserve {

// How much work a test did, for tests that guard the engine's shortcuts by
// counting instead of timing.
struct engine_work {
  std::uint64_t schema_scans = 0;     // sub-schemas looked at for a side
  std::uint64_t closure_entries = 0;  // index entries the closures visited
  growth_work growth;                 // of step 3
};

// True when the sub-schemas of in preserve every dependency of in: the same
// verdict as growing each left side sub-schema by sub-schema through closures
// under the whole dependency list (megorzi's definition), computed without
// repeating work. engine.cc gives the argument and the cost. Adds the work
// done to *work when given. With closure_rules, stores there rules whose
// closure is the closure under the whole list (as analysis::closure_rules),
// or leaves it empty when some right attribute lies in no sub-schema.
bool preserves(const interned_input& in, engine_work* work = nullptr,
               std::vector<rule>* closure_rules = nullptr);

// What the test finds when it goes on past the first lost dependency.
struct analysis {
  // One entry per left side with lost dependencies, in no set order; a
  // dependency X->A is lost exactly when X's entry misses A.
  std::vector<lost_growth> lost;
  std::vector<attr_id> missed_items;  // of every entry of lost (missed())
  // Equal left sides share one; a set that contains one found before is
  // kept as that one and what it adds.
  shared_sets reached_sets;
  // Rules whose closure is the closure under the whole dependency list.
  std::vector<rule> closure_rules;
  // The first closure_inside of them lie inside some sub-schema, the others
  // in none.
  std::size_t closure_inside = 0;

  // The right attributes that entry g of lost misses, sorted.
  std::span<const attr_id> missed(const lost_growth& g) const {
    return missed_of(g, missed_items);
  }
};

// The whole analysis; costs what preserves() costs on an input whose lost
// dependencies all come last, plus a growth per lost left side that shares
// nothing with an earlier one. set_hash replaces the hash of sides and
// reached sets (tests). Without closure_rules, analysis::closure_rules is
// left empty (and not held while the growths run).
analysis analyse(const interned_input& in, id_set_hash set_hash = nullptr,
                 engine_work* work = nullptr, bool closure_rules = true);

// The dependencies among deps (ids of in, each side's consecutive) that the
// sub-schemas of in do not preserve: each left side grown once through them,
// rules being rules whose closure is the closure under in's whole list (as
// analysis::closure_rules). For testing a decomposition again after adding
// sub-schemas: a dependency that some of them preserve, all of them do (a
// growth through more sub-schemas reaches at least as much), so only those
// lost before need the test.
//
// reached(d, z), when given: adds to z a set that growing d's left side
// through in's sub-schemas reaches (what it reached through some of them)
// and returns true, or returns false when it knows none; preserved:
// more rules that in's sub-schemas preserve (a left side inside one of
// them and names of it that the side derives). A growth keeps its set
// closed under rules that the sub-schemas preserve, so a side whose right
// attributes these derive from its reached set is kept, without a step;
// and since a step never uses a name that no sub-schema holds, one outside
// the closure of the rest of its left side is lost. Only the sides that
// neither settles are grown. Costs at most a growth per distinct left side.
struct preserved_rule {
  std::span<const attr_id> lhs, rhs;  // sorted
};
std::vector<dep_id> lost_among(
    const interned_input& in, std::vector<rule> rules,
    std::span<const dep_id> deps,
    const std::function<bool(dep_id, id_set&)>& reached = nullptr,
    std::span<const preserved_rule> preserved = {});

}  // namespace fdpreserve

#endif  // FDPRESERVE_ENGINE_H_
