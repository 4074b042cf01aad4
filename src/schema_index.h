// Which sub-schemas hold which attributes.
#ifndef FDPRESERVE_SCHEMA_INDEX_H_
#define FDPRESERVE_SCHEMA_INDEX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "buckets.h"
#include "hash.h"
#include "ids.h"
#include "interned_input.h"

namespace fdpreserve {

// The sub-schemas of an interned input, indexed by attribute and by their
// exact set of attributes. Building costs O(attributes + total size of the
// sub-schemas) time and memory (16 bytes per entry).
class schema_index {
 public:
  // The hash of a sorted set of ids under a seed; replaceable for tests.
  using set_hash = std::uint64_t (*)(std::span<const attr_id>, std::uint64_t);
  static std::uint64_t default_hash(std::span<const attr_id> ids,
                                    std::uint64_t seed);

  // Indexes in.schemas, which must outlive the index. The exact-set table
  // hashes with seed (a per-run one by default), so that no input can aim at
  // a collision chain.
  explicit schema_index(const interned_input& in);
  schema_index(const interned_input& in, std::uint64_t seed, set_hash hash_fn);
  // An index without the exact-set table, for callers that ask
  // first_holding() (whose scan that table never shortens: it stops at the
  // first holder, and an exact one holds) and holders(): 8 bytes and more a
  // sub-schema less. holding() then scans the rarest name's sub-schemas.
  struct first_only_t {};
  static constexpr first_only_t first_only{};
  schema_index(const interned_input& in, first_only_t);

  // The sub-schemas that hold a, in input order. O(1).
  std::span<const schema_id> schemas_of(attr_id a) const { return holders_[a]; }

  // A sub-schema that holds every attribute of lhs (sorted, no repeats) and
  // rhs (not in lhs), or nothing when none does: the first sub-schema of
  // exactly those attributes, else the first that holds them. When the
  // rarest of the attributes is in few sub-schemas (8), these are scanned;
  // else one of exactly those attributes costs O(|lhs|) expected, and
  // otherwise the rarest's sub-schemas are scanned, most of them ruled out by
  // a 64-bit signature, the rest by binary searches.
  std::optional<schema_id> holding(std::span<const attr_id> lhs,
                                   attr_id rhs) const;
  // The first sub-schema, in input order, that holds every attribute of lhs
  // and rhs, or nothing: what holding() finds, but an exact one is taken
  // only when no earlier sub-schema holds them too (costs the scan).
  std::optional<schema_id> first_holding(std::span<const attr_id> lhs,
                                         attr_id rhs) const;

  // Stores in out the sub-schemas that hold every attribute of lhs (sorted,
  // no repeats), in input order: all of them for an empty lhs. Costs a scan
  // of the sub-schemas of lhs's rarest attribute, as holding() does.
  void holders(std::span<const attr_id> lhs, std::vector<schema_id>& out) const;

  // Asks the processor to load what holding(lhs, rhs) will read first, in
  // two stages a few calls apart: 0 the names' entries, then 1 (once those
  // are loaded) the rarest name's sub-schemas and their signatures. Changes
  // nothing.
  void prefetch(std::span<const attr_id> lhs, attr_id rhs, int stage) const;
  // How much holding() and holders() have looked at: sub-schema entries,
  // and names of the sets asked for.
  std::uint64_t scanned() const { return scanned_; }

  // Frees what holding() and holders() need; only schemas_of() is left.
  void keep_only_holders_by_attribute();

 private:
  struct candidates {
    std::size_t from, to;  // in holders_.items
    std::uint64_t wanted;
  };
  candidates candidates_for(std::span<const attr_id> lhs, attr_id a) const;
  std::optional<schema_id> holding(std::span<const attr_id> lhs, attr_id rhs,
                                   bool first) const;
  schema_index(const interned_input& in, std::uint64_t seed, set_hash hash_fn,
               bool exact_sets);
  std::uint64_t hash(std::span<const attr_id> ids) const;
  std::optional<schema_id> exactly(std::span<const attr_id> ids) const;
  bool matches(std::uint64_t slot, std::uint64_t h,
               std::span<const attr_id> ids) const;

  const interned_input& in_;
  std::uint64_t seed_;
  keyed_hash key_;
  set_hash hash_;
  buckets<schema_id> holders_;  // attr -> the sub-schemas holding it
  std::vector<std::uint64_t> holder_signature_;  // and their signatures
  std::vector<std::uint64_t> exact_;  // hash tag and sub-schema, by hash
  mutable std::vector<attr_id> scratch_;
  mutable std::uint64_t scanned_ = 0;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_SCHEMA_INDEX_H_
