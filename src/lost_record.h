// The lost growths of a whole analysis, kept so that later left sides can
// be answered from them instead of growing again.
#ifndef FDPRESERVE_LOST_RECORD_H_
#define FDPRESERVE_LOST_RECORD_H_

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "hash.h"
#include "id_set.h"
#include "interned_input.h"

namespace fdpreserve {

// The growth of a left side that misses some of its right attributes.
struct lost_growth {
  side_id side;
  std::vector<attr_id> missed;  // its right attributes not reached, sorted
  std::uint32_t reached;        // all that growing it reaches: reached_sets
};

// The hash under which equal left sides and equal reached sets are found;
// replaceable for tests (equality is always checked in full). nullptr: a
// keyed hash with a per-run seed.
using id_set_hash = std::uint64_t (*)(std::span<const attr_id>);

// Every left side whose growth missed a target, with what it reached. Each
// call costs O(the sizes of the sets it is given) expected, plus a sort of
// a set it is given.
class lost_record {
 public:
  explicit lost_record(id_set_hash hash);

  // The reached set equal to closed (a set that K closes to and the steps
  // cannot grow past, so a growth from within it stays in it), if any:
  // its index in reached_sets().
  std::optional<std::uint32_t> equal_reached(const id_set& closed);
  // Records what a lost growth reached; returns its index.
  std::uint32_t add_reached(const id_set& reached);
  // Records the targets of s outside reached set k as lost, if any are.
  void answer(side_id s, std::uint32_t k, std::span<const attr_id> targets);

  bool empty() const { return reached_sets_.empty(); }
  // In no set order; a dependency X->A is lost exactly when X's entry
  // misses A.
  std::vector<lost_growth>& lost() { return lost_; }
  // Sorted.
  std::vector<std::vector<attr_id>>& reached_sets() { return reached_sets_; }

 private:
  std::uint64_t hash(std::span<const attr_id> ids) const {
    return hash_ != nullptr ? hash_(ids) : key_.ids(ids);
  }
  void sort_into_scratch(const id_set& set);

  const id_set_hash hash_;
  const keyed_hash key_;
  std::vector<lost_growth> lost_;
  std::vector<std::vector<attr_id>> reached_sets_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> by_reached_;
  std::vector<attr_id> sorted_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_LOST_RECORD_H_
