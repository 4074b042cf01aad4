// Interning of attribute names.
#ifndef FDPRESERVE_NAME_TABLE_H_
#define FDPRESERVE_NAME_TABLE_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "hash.h"
#include "ids.h"

namespace fdpreserve {

// Gives each distinct name a dense id, in order of first appearance. Names
// are equal when they have the same bytes and the same length (so "A" and
// "A\0" differ). An open-addressing table over views of the names: the names
// are not copied and must outlive the table.
//
// intern() costs O(length of the name) expected, whatever the names: the
// hash covers every byte and is keyed by a per-table seed (hash.h), so no
// input can aim at a collision chain. Memory: 16 bytes per slot, at most 8/3
// slots per name (the table is at most three quarters full), and nothing
// per name beside: a slot holds a name of up to 8 bytes itself, and where a
// longer one is with its length and 15 bits of its hash, so that a probe
// that finds a name reads its bytes at most once, and one that passes
// another name seldom reads them at all.
class name_table {
 public:
  // The hash of a name under a seed; replaceable for tests.
  using name_hash = std::uint64_t (*)(std::string_view, std::uint64_t);
  static std::uint64_t default_hash(std::string_view name,
                                    std::uint64_t seed) noexcept;

  name_table();
  // A table whose hashes use seed and hash: for tests.
  name_table(std::uint64_t seed, name_hash hash_fn);

  // The id of name; a new name gets the next id, size() before the call.
  // Throws too_large (ids.h) when the name or the count of names
  // cannot be counted in 32 bits.
  attr_id intern(std::string_view name);
  // The id of name, or no_id when it has none. O(length of the name).
  attr_id find(std::string_view name) const;
  // Asks the processor to load name's first slot, so that an intern() or
  // find() of it a little later does not wait for memory. Changes nothing.
  void prefetch(std::string_view name) const noexcept {
    const std::uint64_t h = hash(name, load_up_to_8(name.data(), name.size()));
    __builtin_prefetch(&slots_[h & (slot_count_ - 1)]);
  }
  std::uint32_t size() const noexcept { return count_; }

 private:
  // A name of up to 8 bytes: word holds its bytes, zero-padded, and check
  // its length, which together tell the name. A longer one: word points at
  // its bytes, and check holds a mark, 15 bits of its hash and its length,
  // or long_length when the length is in long_lengths_.
  struct slot {
    std::uint64_t word;
    attr_id id;  // no_id for an empty slot
    std::uint32_t check;
  };
  static constexpr std::uint32_t long_mark = 0x80000000u;
  static constexpr std::uint32_t long_length = 0xFFFFu;
  static std::uint32_t check_of(std::size_t size, std::uint64_t h) noexcept {
    if (size <= 8) return static_cast<std::uint32_t>(size);
    return long_mark | static_cast<std::uint32_t>(h >> 49) << 16 |
           static_cast<std::uint32_t>(std::min<std::size_t>(size, long_length));
  }
  // The name in a full slot of a name longer than 8 bytes.
  std::string_view long_name_in(const slot& s) const noexcept;
  // prefix: the name's first up to 8 bytes, zero-padded.
  std::uint64_t hash(std::string_view name,
                     std::uint64_t prefix) const noexcept {
    return hash_ == &default_hash ? key_.bytes(name, prefix)
                                  : hash_(name, seed_);
  }
  std::size_t slot_of(std::string_view name, std::uint64_t prefix,
                      std::uint32_t& check) const;
  std::uint64_t home_of(const slot& s) const noexcept;
  void grow();

  // The slots, in memory from realloc(), so that a large table can double
  // in place: the system moves its pages instead of copying them, and the
  // old table and the new are never both in memory.
  struct free_slots {
    void operator()(slot* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<slot[], free_slots> slots_;
  std::size_t slot_count_ = 0;
  // The lengths of the names of long_length bytes or more, by id: the ids
  // come in order, so the list is sorted.
  std::vector<std::pair<attr_id, std::size_t>> long_lengths_;
  std::uint32_t count_ = 0;
  std::uint64_t seed_;
  keyed_hash key_;
  name_hash hash_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_NAME_TABLE_H_
