#include "schema_index.h"

#include <algorithm>

#include "buckets.h"

namespace fdpreserve {

namespace {

constexpr std::uint64_t empty_slot = ~std::uint64_t{0};

// One bit per attribute, so that a sub-schema that lacks one of a set of
// attributes is mostly ruled out by one AND.
std::uint64_t signature(attr_id a) {
  return std::uint64_t{1} << ((a * 0x9E3779B97F4A7C15u) >> 58);
}

bool holds(std::span<const attr_id> sorted, attr_id a) {
  return std::binary_search(sorted.begin(), sorted.end(), a);
}

// Whether sorted holds a and every attribute of lhs.
bool holds_all(std::span<const attr_id> sorted, std::span<const attr_id> lhs,
               attr_id a) {
  return holds(sorted, a) &&
         std::all_of(lhs.begin(), lhs.end(),
                     [&](attr_id b) { return holds(sorted, b); });
}

}  // namespace

std::uint64_t schema_index::default_hash(std::span<const attr_id> ids,
                                         std::uint64_t seed) {
  return keyed_hash(seed).ids(ids);
}

std::uint64_t schema_index::hash(std::span<const attr_id> ids) const {
  return hash_ == &default_hash ? key_.ids(ids) : hash_(ids, seed_);
}

schema_index::schema_index(const interned_input& in)
    : schema_index(in, run_seed(), &default_hash) {}

schema_index::schema_index(const interned_input& in, std::uint64_t seed,
                           set_hash hash_fn)
    : schema_index(in, seed, hash_fn, true) {}

schema_index::schema_index(const interned_input& in, first_only_t)
    : schema_index(in, run_seed(), &default_hash, false) {}

schema_index::schema_index(const interned_input& in, std::uint64_t seed,
                           set_hash hash_fn, bool exact_sets)
    : in_(in), seed_(seed), key_(seed), hash_(hash_fn) {
  const id_lists& s = in.schemas;
  holders_ = make_buckets<schema_id>(in.attribute_count, [&](auto&& emit) {
    for (std::size_t r = 0; r < s.size(); ++r) {
      for (attr_id a : s[r]) emit(a, static_cast<schema_id>(r));
    }
  });
  // Each entry's sub-schema signature beside it.
  std::vector<std::uint64_t> sig(s.size(), 0);
  for (std::size_t r = 0; r < s.size(); ++r) {
    for (attr_id a : s[r]) sig[r] |= signature(a);
  }
  holder_signature_.resize(holders_.items.size());
  for (std::size_t k = 0; k < holders_.items.size(); ++k) {
    holder_signature_[k] = sig[index_of(holders_.items[k])];
  }
  std::vector<std::uint64_t>().swap(sig);
  if (!exact_sets) return;

  // Sub-schemas by their exact set of attributes, for the common case of a
  // dependency that has a sub-schema of just its own attributes. A slot
  // holds the high half of the hash beside the sub-schema, so that most
  // mismatches are seen without reading the sub-schema. Of equal
  // sub-schemas the first is kept.
  std::size_t slots = 16;
  while (slots < s.size() + s.size() / 4) slots *= 2;
  exact_.assign(slots, empty_slot);
  for (std::size_t r = 0; r < s.size(); ++r) {
    if (s[r].empty()) continue;
    const std::uint64_t h = hash(s[r]);
    std::size_t i = h & (slots - 1);
    while (exact_[i] != empty_slot && !matches(exact_[i], h, s[r])) {
      i = (i + 1) & (slots - 1);
    }
    if (exact_[i] == empty_slot)
      exact_[i] = (h & ~std::uint64_t{0xFFFFFFFF}) | r;
  }
}

bool schema_index::matches(std::uint64_t slot, std::uint64_t h,
                           std::span<const attr_id> ids) const {
  if ((slot ^ h) >> 32 != 0) return false;
  const std::span<const attr_id> r =
      in_.schema(static_cast<schema_id>(slot & 0xFFFFFFFF));
  return std::equal(r.begin(), r.end(), ids.begin(), ids.end());
}

std::optional<schema_id> schema_index::exactly(
    std::span<const attr_id> ids) const {
  const std::uint64_t h = hash(ids);
  const std::size_t mask = exact_.size() - 1;
  for (std::size_t i = h & mask; exact_[i] != empty_slot; i = (i + 1) & mask) {
    if (matches(exact_[i], h, ids)) {
      return static_cast<schema_id>(exact_[i] & 0xFFFFFFFF);
    }
  }
  return std::nullopt;
}

// The entries of the rarest of lhs and a, with the signature bits that a
// sub-schema holding all of them has.
schema_index::candidates schema_index::candidates_for(
    std::span<const attr_id> lhs, attr_id a) const {
  attr_id rarest = a;
  std::uint64_t wanted = signature(a);
  for (attr_id b : lhs) {
    if (schemas_of(b).size() < schemas_of(rarest).size()) rarest = b;
    wanted |= signature(b);
  }
  return {holders_.begin[rarest], holders_.begin[rarest + 1], wanted};
}

void schema_index::prefetch(std::span<const attr_id> lhs, attr_id rhs,
                            int stage) const {
  if (stage == 0) {
    __builtin_prefetch(&holders_.begin[rhs]);
    for (attr_id b : lhs) __builtin_prefetch(&holders_.begin[b]);
    return;
  }
  const candidates c = candidates_for(lhs, rhs);
  if (c.from == c.to) return;
  __builtin_prefetch(&holders_.items[c.from]);
  __builtin_prefetch(&holder_signature_[c.from]);
}

std::optional<schema_id> schema_index::holding(std::span<const attr_id> lhs,
                                               attr_id rhs) const {
  return holding(lhs, rhs, false);
}

std::optional<schema_id> schema_index::first_holding(
    std::span<const attr_id> lhs, attr_id rhs) const {
  return holding(lhs, rhs, true);
}

std::optional<schema_id> schema_index::holding(std::span<const attr_id> lhs,
                                               attr_id rhs, bool first) const {
  scanned_ += lhs.size() + 1;
  // When the rarest name is in few sub-schemas, scanning them costs less
  // than the lookup of the exact set, which reads a table far larger than
  // the caches: the same answer (the first exact one, else the first).
  const candidates c = candidates_for(lhs, rhs);
  if (c.to - c.from <= 8 || exact_.empty()) {
    scanned_ += c.to - c.from;
    std::optional<schema_id> found;
    for (std::size_t k = c.from; k != c.to; ++k) {
      if ((holder_signature_[k] & c.wanted) != c.wanted) continue;
      scanned_ += lhs.size() + 1;
      const std::span<const attr_id> r = in_.schema(holders_.items[k]);
      if (!holds_all(r, lhs, rhs)) continue;
      if (first || r.size() == lhs.size() + 1) return holders_.items[k];
      if (!found) found = holders_.items[k];
    }
    return found;
  }
  scratch_.assign(lhs.begin(), lhs.end());
  scratch_.insert(std::lower_bound(scratch_.begin(), scratch_.end(), rhs), rhs);
  const std::optional<schema_id> exact = exactly(scratch_);
  if (exact && !first) return exact;
  scanned_ += c.to - c.from;
  for (std::size_t k = c.from; k != c.to; ++k) {
    // The holders come in input order: none before the exact one holds.
    if (exact && index_of(holders_.items[k]) >= index_of(*exact)) return exact;
    if ((holder_signature_[k] & c.wanted) != c.wanted) continue;
    scanned_ += lhs.size() + 1;
    if (holds_all(in_.schema(holders_.items[k]), lhs, rhs)) {
      return holders_.items[k];
    }
  }
  return exact;
}

void schema_index::keep_only_holders_by_attribute() {
  std::vector<std::uint64_t>().swap(holder_signature_);
  std::vector<std::uint64_t>().swap(exact_);
}

void schema_index::holders(std::span<const attr_id> lhs,
                           std::vector<schema_id>& out) const {
  out.clear();
  if (lhs.empty()) {
    scanned_ += in_.schemas.size();
    for (std::size_t r = 0; r < in_.schemas.size(); ++r) {
      out.push_back(static_cast<schema_id>(r));
    }
    return;
  }
  const candidates c = candidates_for(lhs.subspan(1), lhs[0]);
  scanned_ += lhs.size() + (c.to - c.from);
  for (std::size_t k = c.from; k != c.to; ++k) {
    if ((holder_signature_[k] & c.wanted) != c.wanted) continue;
    scanned_ += lhs.size();
    const std::span<const attr_id> r = in_.schema(holders_.items[k]);
    if (std::all_of(lhs.begin(), lhs.end(),
                    [&](attr_id a) { return holds(r, a); })) {
      out.push_back(holders_.items[k]);
    }
  }
}

}  // namespace fdpreserve
