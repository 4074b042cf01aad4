// What to add to a decomposition so that it keeps every dependency and, when
// asked, joins losslessly: small sub-schemas, each checked by running the
// tests again on the repaired decomposition.
#ifndef FDPRESERVE_REPAIR_H_
#define FDPRESERVE_REPAIR_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "closure_index.h"
#include "explanation.h"
#include "ids.h"
#include "interned_input.h"
#include "lossless.h"

namespace fdpreserve {

// Per name of in: whether some sub-schema holds it (1) or none (0).
std::vector<char> held_names(const interned_input& in);

// A sub-schema to add: names = part ∪ targets, where every target is in the
// closure of part and no name can be dropped from part without losing one.
// Growing the left side of each dependency in keeps reaches all of part, so
// with this sub-schema it reaches the dependency's right attribute.
struct added_sub_schema {
  std::vector<attr_id> names;  // sorted
  std::vector<attr_id> part;   // sorted
  std::vector<dep_id> keeps;   // lost dependencies it keeps, in input order
};

// A lost dependency left without repair: keeping it needs name, which is in
// no sub-schema (a new column is no repair of a decomposition, and such a
// name is most often mistyped).
struct unrepaired {
  dep_id dep;
  attr_id name;
};

struct repair_plan {
  std::vector<added_sub_schema> added;
  std::vector<unrepaired> not_repaired;  // in input order
  // The check: the dependencies still lost once added is added, counted by
  // the preservation test run again (equal to not_repaired.size()).
  std::size_t lost_after = 0;
};

// Sub-schemas that keep the lost dependencies of ex (the analysis of in,
// made with keep_rules or derivations): for each lost X->A in input order,
// an added sub-schema chosen before that already keeps it if one with A
// among its targets has its part inside what growing X reaches; else the
// part is the names of that reached set, less those in no sub-schema, that
// one derivation of A uses, reduced by dropping each name whose loss leaves
// A in the closure; added sub-schemas with equal parts are merged. The
// choice is greedy: fewer or smaller sub-schemas may do.
//
// Then checks the plan: runs the preservation test on in with the added
// sub-schemas appended (and removed again before returning; in is as it was
// afterwards, also when an exception leaves) on the dependencies lost
// before (lost_among: the others stay kept), and throws std::logic_error
// if one other than those in not_repaired is still lost.
//
// Cost: per lost left side a closure of its reached set (stopped once it
// holds the side's lost right attributes), per new part a closure for each
// of its names, and a growth per lost left side: O(lost sides · ‖F‖) at worst,
// with ‖F‖ the size of ex's closure rules. Throws std::bad_alloc.
repair_plan plan_repairs(interned_input& in, const explanation& ex);

// A sub-schema that makes a lossy join lossless.
struct key_repair {
  // The join of the repaired decomposition (in with the sub-schemas of the
  // plan, and key when added), as test_lossless finds it.
  lossless_result join;
  // Whether key was added: when the plan's sub-schemas alone leave the
  // join lossy and every name is in a sub-schema (else join says which
  // name is in none).
  bool added = false;
  // A key of the whole relation: with left_out (every name that no
  // dependency has, which every key holds), its closure is every name.
  std::vector<attr_id> key;  // sorted
  std::span<const std::string_view> left_out;
  // Whether no name of key can be dropped (false when the reduction ran
  // past key_reduction_budget: key is then a key, maybe not minimal).
  bool reduced = true;
};

// The index entries that the reduction of a key may visit: about a second
// of closures on this machine's class of hardware.
inline constexpr std::uint64_t key_reduction_budget = 100'000'000;

// For a decomposition whose join is lossy: the join once the plan's
// sub-schemas are added, and when that is still lossy a key to add, checked
// by test_lossless on in with the plan's sub-schemas and the key appended
// (removed again before returning, as above). dropped: what the parser left
// out of the sub-schemas (null: nothing); left_out: the distinct names it
// left out; rules: the closure rules. The key starts from the names on no
// right side, adds the first names that its closure misses one by one, and
// is then reduced, name by name, as far as key_reduction_budget allows.
// Throws std::bad_alloc.
key_repair repair_join(interned_input& in, const repair_plan& plan,
                       const dropped_names* dropped,
                       std::span<const std::string_view> left_out,
                       std::span<const rule> rules);

}  // namespace fdpreserve

#endif  // FDPRESERVE_REPAIR_H_
