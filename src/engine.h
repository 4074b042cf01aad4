// The preservation test on interned input.
#ifndef FDPRESERVE_ENGINE_H_
#define FDPRESERVE_ENGINE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "closure_index.h"
#include "interned_input.h"

namespace fdpreserve {

// True when the sub-schemas of in preserve every dependency of in: the same
// verdict as growing each left side sub-schema by sub-schema through closures
// under the whole dependency list (megorzi's definition), computed without
// repeating work. engine.cc gives the argument and the cost.
bool preserves(const interned_input& in);

// The growth of a left side that misses some of its right attributes.
struct lost_growth {
  side_id side;
  std::vector<attr_id> missed;  // its right attributes not reached, sorted
  std::uint32_t reached;        // all that growing it reaches: reached_sets
};

// What the test finds when it goes on past the first lost dependency.
struct analysis {
  // One entry per left side with lost dependencies, in no set order; a
  // dependency X->A is lost exactly when X's entry misses A.
  std::vector<lost_growth> lost;
  // Sorted; equal left sides share one.
  std::vector<std::vector<attr_id>> reached_sets;
  // Rules whose closure is the closure under the whole dependency list.
  std::vector<rule> closure_rules;
};

// The hash under which equal left sides and equal reached sets are found;
// replaceable for tests (equality is always checked in full).
using id_set_hash = std::uint64_t (*)(std::span<const attr_id>);
std::uint64_t default_set_hash(std::span<const attr_id> ids);

// The whole analysis; costs what preserves() costs on an input whose lost
// dependencies all come last, plus a growth per lost left side that shares
// nothing with an earlier one.
analysis analyse(const interned_input& in,
                 id_set_hash set_hash = default_set_hash);

}  // namespace fdpreserve

#endif  // FDPRESERVE_ENGINE_H_
