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
#include "stamps.h"

namespace fdpreserve {

// The growth of a left side that misses some of its right attributes.
struct lost_growth {
  side_id side;
  std::uint32_t reached;  // all that growing it reaches: a shared set
  // Its right attributes not reached, sorted: missed_count of them from
  // missed_at in a list that all growths share (missed_of()).
  std::uint32_t missed_at, missed_count;
};

// The right attributes that g missed, of the shared list items.
inline std::span<const attr_id> missed_of(const lost_growth& g,
                                          std::span<const attr_id> items) {
  return items.subspan(g.missed_at, g.missed_count);
}

// Sets of ids, each kept as a set added before it (its base, which it
// contains) and the ids of its own, so that sets that contain one another
// cost what each adds: the sets that the growths of a chain's links reach
// take memory in proportion to the chain, not its square.
class shared_sets {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;

  std::size_t count() const { return sets_.size(); }
  // The number of members of set k, its base's included.
  std::uint32_t size(std::uint32_t k) const { return sets_[k].size; }
  // A set within k added before it, or none.
  std::uint32_t base(std::uint32_t k) const { return sets_[k].base; }
  // The members of k not in its base, sorted.
  std::span<const attr_id> own(std::uint32_t k) const {
    const entry& e = sets_[k];
    return {ids_.data() + e.first, e.count};
  }
  // Calls f(a) once for each member of k: O(size(k)).
  template <class F>
  void for_each(std::uint32_t k, F&& f) const {
    for (; k != none; k = base(k)) {
      for (attr_id a : own(k)) f(a);
    }
  }
  // The members of k, sorted.
  void members(std::uint32_t k, std::vector<attr_id>& out) const;

  // Adds the set of base's members and own (sorted, none of them in base);
  // returns its index.
  std::uint32_t add(std::uint32_t base, std::span<const attr_id> own);

 private:
  struct entry {
    std::uint32_t base, size, count;
    std::size_t first;
  };
  std::vector<entry> sets_;
  std::vector<attr_id> ids_;
};

// The hash under which equal reached sets are found, of a set's members in
// any order; replaceable for tests (equality is always checked in full).
// nullptr: a keyed hash with a per-run seed.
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
  // Records what growing side reached (an equal set recorded before is
  // not added again); returns its index. Its base is largest_within(it): a
  // growth from inside a set that the steps cannot grow stays inside.
  std::uint32_t add_reached(const id_set& reached,
                            std::span<const attr_id> side);
  // Records reached, what growing side reached, as recorded set base and
  // the names grown (those of reached not in base, in any order); an equal
  // set recorded before is not added again. Returns its index. O(the size
  // of grown) expected, plus a sort of it.
  std::uint32_t add_grown(std::uint32_t base, std::span<const attr_id> grown,
                          const id_set& reached, std::span<const attr_id> side);
  // The largest recorded set whose side lies in set (and which is
  // therefore within all that growing set reaches), as far as a search of
  // O(the size of set) finds one; shared_sets::none if none is found.
  std::uint32_t largest_within(const id_set& set) const;
  // Records the targets of s outside reached set k, whose members are
  // those of members, as lost, if any are.
  void answer(side_id s, std::uint32_t k, std::span<const attr_id> targets,
              const id_set& members);

  bool empty() const { return sets_.count() == 0; }
  // In no set order; a dependency X->A is lost exactly when X's entry
  // misses A.
  std::vector<lost_growth>& lost() { return lost_; }
  // The list of every growth's missed attributes (missed_of()).
  std::vector<attr_id>& missed() { return missed_; }
  shared_sets& reached_sets() { return sets_; }

 private:
  // The hash of a set whose keyed sum is sum (unused under hash_).
  std::uint64_t hash(const id_set& set, std::uint64_t sum) const {
    return hash_ != nullptr ? hash_(set.members())
                            : key_.id_set_of_sum(sum, set.size());
  }
  std::uint64_t hash(const id_set& set) const {
    return hash(set, hash_ != nullptr ? 0 : key_.id_set_sum(set.members()));
  }
  std::optional<std::uint32_t> find_equal(const id_set& set,
                                          std::uint64_t h) const;
  // Adds the set of base and own_ (sorted), of hash h and keyed sum sum,
  // reached by growing side.
  std::uint32_t add(std::uint32_t base, std::uint64_t h, std::uint64_t sum,
                    std::span<const attr_id> side);

  const id_set_hash hash_;
  const keyed_hash key_;
  std::vector<lost_growth> lost_;
  std::vector<attr_id> missed_;
  shared_sets sets_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> by_reached_;
  // The sets by the first name of the side whose growth reached them: a
  // list per name (first_of_name_, then next_), and the empty side's.
  std::vector<std::uint32_t> first_of_name_, next_;
  std::vector<std::span<const attr_id>> side_of_;
  std::vector<std::uint64_t> sums_;  // per set, its keyed sum
  std::uint32_t of_empty_side_ = shared_sets::none;
  std::vector<attr_id> own_;
  id_set in_base_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_LOST_RECORD_H_
