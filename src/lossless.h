// Whether the natural join of a decomposition's projections gives back every
// relation that satisfies the dependencies, with a certificate either way.
#ifndef FDPRESERVE_LOSSLESS_H_
#define FDPRESERVE_LOSSLESS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "closure_index.h"
#include "ids.h"
#include "interned_input.h"

namespace fdpreserve {

// A chase step: dependency dep fires on the rows of two sub-schemas that
// agree on its left side, and makes them agree on its right attribute.
struct chase_step {
  dep_id dep;
  schema_id row, other;
};

// A row of a counterexample relation, in the chase's notation: the joined
// row holds the value a in every column; this row holds a in `agrees`, the
// value b<symbol> in each column of `shared` (which other rows may hold in
// the same column), and a value of its own in every other column.
struct counterexample_row {
  std::vector<schema_id> schemas;  // whose part of the joined row it holds
  std::vector<attr_id> agrees;     // sorted
  std::vector<std::pair<attr_id, std::uint32_t>> shared;  // by column
  // Whether it also holds a in the names left out of schemas.front()
  // (dropped_names); the other sub-schemas it stands for have none.
  bool left_out = false;
  // Whether agrees lists the names where it does not hold a: then it holds
  // a in every other name (of in; the names left out get values of its own,
  // and none of its sub-schemas has any).
  bool all_but = false;
};

struct lossless_result {
  enum class reason : std::uint8_t {
    // Lossy: name (the first by id) is in no sub-schema, so the join has
    // no such column.
    uncovered,
    // Lossy: no sub-schema holds every name that no dependency has (no
    // dependency can give a row a in such a column): dropped_names::most
    // holds the most of them (row), but not left_out_name, which other
    // holds.
    not_all_held,
    // Lossy: no sub-schema's closure holds every name. The rows hold a on
    // closed sets (an intersection of closed sets is closed, so every pair
    // of rows satisfies every dependency).
    no_key,
    // Lossless: row's sub-schema is a key of the whole relation and the
    // decomposition preserves the dependencies (Biskup, Dayal and Bernstein:
    // a preserving decomposition is lossless exactly when a sub-schema is a
    // key). closure: dependencies that, fired in order from the sub-schema,
    // each add their right attribute, until every name is in.
    key_preserved,
    // The chase decided: lossless when steps make row's row all a; lossy
    // when it ends without such a row, rows being its final tableau.
    chase,
  };
  bool lossless = false;
  reason by = reason::no_key;
  attr_id name = no_id;
  schema_id row{}, other{};
  std::string_view left_out_name;   // views the input's text
  std::uint32_t most_left_out = 0;  // names left out of row
  std::vector<dep_id> closure;
  std::vector<chase_step> steps;
  std::vector<counterexample_row> rows;
  std::uint64_t chase_steps = 0;  // counted also without a certificate
};

// The first name (by id) that no sub-schema of in holds, or no_id.
attr_id first_uncovered(const interned_input& in);

// Decides whether the join of in's sub-schemas is lossless for every
// relation over all of in's names that satisfies in's dependencies: also
// those that dropped says were left out of the sub-schemas (none when
// null). preserved: whether the sub-schemas preserve the dependencies;
// rules: rules whose closure is the closure under the whole list (the
// engine's closure_rules), which the closures and the chase work with (a
// chase's tableau depends on the closure alone). With certificate, fills
// closure, steps or rows as the reason says; without, only the verdict, the
// reason, name, row and chase_steps.
//
// Cost: a name scan, then closures of the sub-schemas that hold every name
// on no right side until one holds everything (one closing a sub-schema
// inside a closure found before is skipped): O(S · ‖F‖) at worst, one
// closure in the common case. Only a key in a decomposition that does not
// preserve the dependencies needs the chase, over sparse rows (only cells
// that share a value are stored): each cell changes class O(log S) times
// (union by size), and each change costs the left sides holding its column,
// so O(C · log S · L) for C shared cells (at most S · names) and L the
// largest total size of the left sides holding one name. Throws
// std::bad_alloc.
lossless_result test_lossless(const interned_input& in,
                              const dropped_names* dropped, bool preserved,
                              std::span<const rule> rules, bool certificate);

}  // namespace fdpreserve

#endif  // FDPRESERVE_LOSSLESS_H_
