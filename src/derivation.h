// Derivations of preserved dependencies: steps through the sub-schemas that
// a reader can check one by one.
#ifndef FDPRESERVE_DERIVATION_H_
#define FDPRESERVE_DERIVATION_H_

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "buckets.h"
#include "closure_index.h"
#include "growth.h"
#include "id_set.h"
#include "interned_input.h"
#include "schema_index.h"
#include "stamps.h"

namespace fdpreserve {

// One step of a growth from a left side X: in sub-schema `schema`, `part` is
// the grown set Z's part inside it (Z & R, sorted), and `gained` attributes
// of R that are in the closure of that part under the dependency list and
// not in Z yet (sorted, not empty). Z then holds them too.
struct derivation_step {
  schema_id schema;
  std::vector<attr_id> part;
  std::vector<attr_id> gained;
};

// Finds derivations on one interned input. Not thread-safe: derive() uses
// scratch state of the object.
class deriver {
 public:
  // closure_rules: rules whose closure is the closure under in's whole
  // dependency list (analysis::closure_rules). in must outlive the object.
  deriver(const interned_input& in, const std::vector<rule>& closure_rules);

  // The first sub-schema that holds lhs and a, if any.
  std::optional<schema_id> holding(std::span<const attr_id> lhs,
                                   attr_id a) const {
    return schemas_.holding(lhs, a);
  }

  // Stores in steps a derivation of a from lhs (sorted, without a): steps
  // that keep only what leads to a, the last one gaining a. Returns false,
  // with steps empty, when growing lhs never reaches a (the dependency is
  // not preserved). Costs at most a growth of lhs: each sub-schema is
  // stepped once per attribute that joins its part, each step a closure.
  bool derive(std::span<const attr_id> lhs, attr_id a,
              std::vector<derivation_step>& steps);

 private:
  struct record {
    schema_id schema;
    std::vector<attr_id> inputs;  // what it needs from Z
    std::vector<attr_id> gained;
  };

  bool grow(std::span<const attr_id> lhs, attr_id a);
  void joined(attr_id a, std::uint32_t by);
  void trace(std::span<const attr_id> lhs, attr_id a,
             std::vector<derivation_step>& steps);

  const interned_input& in_;
  schema_index schemas_;
  stepper stepper_;  // the steps' closures, as in a growth
  // The rules that hold inside some sub-schema: each firing is one step.
  std::vector<rule> direct_;
  std::vector<schema_id> direct_home_;
  buckets<std::uint32_t> uses_;               // attr -> direct rules
  std::vector<std::uint32_t> unconditional_;  // direct, empty left side
  // What the empty set derives, with a sub-schema that holds it.
  std::vector<std::pair<attr_id, schema_id>> from_nothing_;
  stamped<std::uint32_t> unreached_;  // per direct rule, in this growth
  id_set z_, needed_, replayed_;
  std::vector<std::uint32_t> origin_;  // per member of z_: its record
  std::vector<record> records_;
  std::vector<char> queued_;  // per sub-schema
  std::vector<schema_id> queue_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_DERIVATION_H_
