// Interning of attribute names.
#ifndef FDPRESERVE_NAME_TABLE_H_
#define FDPRESERVE_NAME_TABLE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "ids.h"

namespace fdpreserve {

// Gives each distinct name a dense id, in order of first appearance. Names
// are equal when they have the same bytes and the same length (so "A" and
// "A\0" differ). An open-addressing table over views of the names: the names
// are not copied and must outlive the table.
//
// intern() costs O(length of the name) expected, whatever the names: the
// hash covers every byte and takes a per-table seed, so no input can aim at
// a collision chain. Memory: 24 bytes per slot, at most 4 slots per name.
class name_table {
 public:
  name_table();
  // A table whose hashes use seed: for tests that need the same layout
  // twice.
  explicit name_table(std::uint64_t seed);

  // The id of name; a new name gets the next id, size() before the call.
  // Throws too_large (interned_input.h) when the name or the count of names
  // cannot be counted in 32 bits.
  attr_id intern(std::string_view name);
  std::uint32_t size() const noexcept { return count_; }

 private:
  struct slot {
    std::uint64_t prefix;  // the first up to 8 bytes, zero-padded
    const char* data;
    std::uint32_t size;
    attr_id id;  // no_id for an empty slot
  };
  static std::uint64_t prefix_of(std::string_view name) noexcept;
  std::uint64_t hash(std::string_view name,
                     std::uint64_t prefix) const noexcept;
  void grow();

  std::vector<slot> slots_;
  std::uint32_t count_ = 0;
  std::uint64_t seed_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_NAME_TABLE_H_
