// Interning of attribute names.
#ifndef FDPRESERVE_NAME_TABLE_H_
#define FDPRESERVE_NAME_TABLE_H_

#include <cstdint>
#include <string_view>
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
// input can aim at a collision chain. Memory: 16 bytes per name and 16 per
// slot, at most 8/3 slots per name (the table is at most three quarters
// full; a probe that passes a slot of another name seldom reads more). A name
// of up to 8 bytes is found in its slot alone, without a read of the name's
// entry (on inputs of many names, a cache miss saved per name read).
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
    __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  std::uint32_t size() const noexcept { return count_; }
  // The name with the given id (below size()), viewing the interned bytes.
  std::string_view name(attr_id id) const noexcept { return names_[id].view(); }

 private:
  // A slot holds its name's first up to 8 bytes and, for a name of up to 8
  // bytes, its length (which then tells the name), else a mark and 31 bits
  // of its hash, so that a probe reads a longer name itself only when these
  // agree.
  struct slot {
    std::uint64_t prefix;
    attr_id id;  // no_id for an empty slot
    std::uint32_t check;
  };
  static std::uint32_t check_of(std::size_t size, std::uint64_t h) noexcept {
    return size <= 8 ? static_cast<std::uint32_t>(size)
                     : static_cast<std::uint32_t>(h >> 33) | 0x80000000u;
  }
  // prefix: the name's first up to 8 bytes, zero-padded.
  std::uint64_t hash(std::string_view name,
                     std::uint64_t prefix) const noexcept {
    return hash_ == &default_hash ? key_.bytes(name, prefix)
                                  : hash_(name, seed_);
  }
  std::size_t slot_of(std::string_view name, std::uint64_t prefix,
                      std::uint32_t& check) const;
  void grow();

  // A name by id.
  struct entry {
    const char* data;
    std::size_t size;
    std::string_view view() const noexcept { return {data, size}; }
  };

  std::vector<slot> slots_;
  std::vector<entry> names_;  // by id
  std::uint32_t count_ = 0;
  std::uint64_t seed_;
  keyed_hash key_;
  name_hash hash_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_NAME_TABLE_H_
